<Profile Name="UserDefine">
  <Endpoint Name="Speakers" DataFlow="Out">
    <ApoEffect Name="SpeakerEQ">
      <Property Name="Enable_EQ_GFX" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider1" Value="3" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider2" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider3" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider4" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider5" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider6" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider7" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider8" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider9" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider10" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SpeakerVirtual">
      <Property Name="Enable_SS_LFX" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
  </Endpoint>
</Profile>
