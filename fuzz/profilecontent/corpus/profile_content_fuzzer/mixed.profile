<Profile Name="UserDefine">
  <Endpoint Name="Speakers" DataFlow="Out">
    <ApoEffect Name="SpeakerEQ">
      <Property Name="Enable_EQ_GFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider3" Value="-99999999999" />
      <Property Name="EQ_Slider3" Value="7" />
      <Property UIName="DevSampleRateControl" Value="96000" />
      <Property Name="DevBitDepthControl" Value="24" />
      <Property Name="VolumeControl" Value="nan" Args="-1" />
      <Property Name="DefaultDeviceControl" Value="1" Args="2" />
    </ApoEffect>
  </Endpoint>
  <Endpoint Name="SPDIF" DataFlow="Out"><Endpoint Name="DesktopMic" DataFlow="In"><Property Name="AGCControl" Value="1"/></Endpoint></Endpoint>
  <Endpoint Name="Nowhere"><ApoEffect Name="SpeakerDTSSS"/></Endpoint>
</Profile>
