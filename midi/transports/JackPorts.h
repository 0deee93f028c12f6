// Our MIDI ports on a JACK server, each connected to one port of another
// client and taking part in our client's cycles: an input that hands that
// port's bytes to a sink, an output that carries bytes to it.
#pragma once

#include <memory>
#include <string>

#include "midi/transports/JackClient.h"

namespace midi {

// Opens our input from the port called `source`.
MMRESULT openJackInput(std::shared_ptr<JackClient> client, const std::string& source, InputSink& sink,
                       std::unique_ptr<InputPort>& opened, std::string& reason);
// Opens our output to the port called `destination`; `paced` for a hardware
// port, whose bytes leave as the engine paces them.
MMRESULT openJackOutput(std::shared_ptr<JackClient> client, const std::string& destination, bool paced,
                        std::unique_ptr<OutputPort>& opened, std::string& reason);

}  // namespace midi
