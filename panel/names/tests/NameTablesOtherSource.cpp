// A second source including the name-table headers: each source has its own copy.
#include "ProfileSchemaNames.h"
#include "SpeakerPositionNames.h"
#include "TextBoxCommandNames.h"

const std::u16string* OtherSourceTextBoxCommands() { return kTextBoxMenuCommands; }
const EndpointSchemaEntry* OtherSourceEndpointTable() { return kEndpointTable; }
float* OtherSourceSpeakerDefaultAngles() { return gSpeakerDefaultAngles; }
