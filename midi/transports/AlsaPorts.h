// Our ports on the ALSA sequencer, made by the client, each serving the one
// connection the client makes for it.
#pragma once

#include <memory>

#include "midi/transports/AlsaClient.h"

namespace midi {

// Our input port `port`, whose events the client routes to a sink; closing
// it removes the route, then the port.
std::unique_ptr<InputPort> makeAlsaInput(std::shared_ptr<AlsaClient> client, int port);
// Our output port `port`, which sends to destClient:destPort through our
// subscription; null when no event encoder can be had.
std::unique_ptr<OutputPort> makeAlsaOutput(std::shared_ptr<AlsaClient> client, int port, int destClient,
                                           int destPort);

}  // namespace midi
