#pragma once
// The simulated recorder as one JSON document: the built-in default, the
// completion of a partial state file, and lookups by the 1-based numbers
// that LAPI URLs carry.
#include <json/value.h>

#include <string>

namespace korb::sim {

// The built-in recorder: 16 channels (4, 9 and 13 offline), two network
// adapters, main and sub stream per channel, 8 alarm inputs, 4 outputs, PTZ
// on channels 1 and 2.
Json::Value DefaultRecorderState();

// The built-in recorder with count channels, all online; with name_length
// above 0 every name is "Channel N " filled with letters to that length.
Json::Value RecorderStateWithChannels(int count, int name_length);

// Everything a channel of the default recorder holds, for channel number id.
Json::Value DefaultChannel(int id);

// Checks the shape of a state and fills what it leaves out from the default:
// absent top-level members, absent "Settings" members and absent members of
// each channel. False with a reason when a present member has the wrong type.
bool CompleteState(const Json::Value& in, Json::Value* out, std::string* error);

// The element of state[list] whose "ID" is id, or null.
Json::Value* FindById(Json::Value& state, const char* list, int id);

// The live stream URL a channel hands out for a stream when none is set.
std::string DefaultLiveStreamUrl(int channel, int stream);

}  // namespace korb::sim
