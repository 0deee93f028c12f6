// Our MIDI ports on the ALSA sequencer, each subscribed to one port of
// another client: an input whose events the client routes to a sink, an
// output that sends to that port.
#pragma once

#include <memory>
#include <string>

#include "midi/transports/AlsaClient.h"

namespace midi {

// Opens our input from `client`:`port`.
MMRESULT openAlsaInput(std::shared_ptr<AlsaClient> alsa, int client, int port, InputSink& sink,
                       std::unique_ptr<InputPort>& opened, std::string& reason);
// Opens our output to `client`:`port`.
MMRESULT openAlsaOutput(std::shared_ptr<AlsaClient> alsa, int client, int port, std::unique_ptr<OutputPort>& opened,
                        std::string& reason);

}  // namespace midi
