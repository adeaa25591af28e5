<Profile Name="UserDefine">
  <Endpoint Name="Speakers" DataFlow="Out">
    <ApoEffect Name="SpeakerEQ">
      <Property Name="VolumeControl" Value="inf" Args="-1" />
      <Property Name="VolumeControl" Value="-infinity" Args="0" />
      <Property Name="VolumeControl" Value="1e40" Args="1" />
      <Property Name="EQ_Slider3" Value="NAN(0x1)" />
      <Property Name="EQ_Slider4" Value="-3.5" />
    </ApoEffect>
  </Endpoint>
</Profile>
