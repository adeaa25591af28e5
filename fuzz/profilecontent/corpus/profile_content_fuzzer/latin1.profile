<Profile Name="Café">
  <Endpoint Name="Speakers" DataFlow="Out">
    <Property Name="EQ_Slider3" Value="±7" />
  </Endpoint>
</Profile>
