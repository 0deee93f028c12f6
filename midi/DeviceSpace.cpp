/*
 * Keeps the process-wide registry behind the device IDs: the installed transports, one port list
 * per direction and the set of claimed ports, all under one mutex. setTransports replaces the
 * transports and drops both lists. enumerate asks each transport for its ports, drops bridge
 * copies, names them and stores the list, whose indexes are the IDs. listedPort reads that list,
 * enumerating first if needed. PortClaim records a port in the claimed set for as long as the
 * claim lives.
 */
#include "midi/DeviceSpace.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "midi/PortNames.h"

namespace midi {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<Transport*> transports;
    // Index 0 is input and 1 is output, as slot() maps them; a port's position in its list is its
    // device ID.
    std::vector<ListedPort> listed[2];
    // False after setTransports until that direction is enumerated again; listedPort uses it to
    // enumerate on demand.
    bool enumerated[2] = {false, false};
    // One entry per open port, keyed by direction slot, transport and port ID, so the same ID in
    // the other direction or on another transport is a separate claim.
    std::set<std::tuple<int, Transport*, std::string>> claimed;
};

// Never destroyed: a port may still be closed while the program exits.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

int slot(Direction direction) { return direction == Direction::Input ? 0 : 1; }

// A bridge's copy of a sequencer port the ALSA transport lists (JACK's
// bridges show them all again): the direct path is the one to offer.
bool shownElsewhere(const PortInfo& port, const std::vector<ListedPort>& listed) {
    if (!port.bridgeOf) return false;
    return std::any_of(listed.begin(), listed.end(), [&](const ListedPort& other) {
        // Only ports already listed and carrying a sequencer address (client >= 0) can be the
        // original. Since found grows in transport order, a copy is dropped only when its
        // original's transport comes first.
        return other.info.seq.client >= 0 && port.bridgeOf(other.info.seq);
    });
}

}  // namespace

void setTransports(std::vector<Transport*> list) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.transports = std::move(list);
    // Null entries are removed here so that enumerate can call each transport without checking.
    r.transports.erase(std::remove(r.transports.begin(), r.transports.end(), nullptr),
                       r.transports.end());
    // Both lists are dropped, so every earlier ID is void; the next listedPort enumerates afresh.
    for (int d : {0, 1}) {
        r.listed[d].clear();
        r.enumerated[d] = false;
    }
}

std::size_t enumerate(Direction direction) {
    std::vector<Transport*> transports;
    {
        std::lock_guard lock(registry().mutex);
        transports = registry().transports;
    }
    // Listing asks the systems, which may take a moment: no lock meanwhile.
    std::vector<ListedPort> found;
    for (Transport* t : transports)
        for (PortInfo& info : t->listPorts(direction))
            if (!shownElsewhere(info, found)) found.push_back({t, std::move(info), {}});

    std::vector<std::string> names;
    for (const ListedPort& p : found) names.push_back(p.info.name);
    // shown[i] is taken as the name of found[i], so the two lists are read in the same order.
    const std::vector<std::string> shown = shownNames(names);
    for (std::size_t i = 0; i < found.size(); ++i) found[i].shownName = shown[i];

    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Replaces the list wholesale: an ID held from before now names whatever port sits at that
    // index.
    r.listed[slot(direction)] = std::move(found);
    r.enumerated[slot(direction)] = true;
    return r.listed[slot(direction)].size();
}

MMRESULT listedPort(Direction direction, std::uintptr_t id, ListedPort& port) {
    bool enumerated = false;
    {
        std::lock_guard lock(registry().mutex);
        enumerated = registry().enumerated[slot(direction)];
    }
    // Called outside the lock: enumerate takes the same non-recursive mutex itself.
    if (!enumerated) enumerate(direction);
    std::lock_guard lock(registry().mutex);
    const auto& listed = registry().listed[slot(direction)];
    // id is unsigned, so a wide -1 is refused here too; with 3 ports listed, IDs 3 and up give
    // MMSYSERR_BADDEVICEID.
    if (id >= listed.size()) return MMSYSERR_BADDEVICEID;
    port = listed[id];
    return MMSYSERR_NOERROR;
}

PortClaim::PortClaim(Direction direction, const ListedPort& port)
    : direction_(direction), transport_(port.transport), id_(port.info.id) {
    std::lock_guard lock(registry().mutex);
    // When emplace finds the key present, the port is held elsewhere. A null transport_ makes this
    // claim empty, and its release then leaves the other holder's entry in place.
    if (!registry().claimed.emplace(slot(direction), transport_, id_).second) transport_ = nullptr;
}

PortClaim::~PortClaim() { release(); }

// Members start at their defaults (transport_ null), so the release inside the assignment does
// nothing.
PortClaim::PortClaim(PortClaim&& other) noexcept { *this = std::move(other); }

PortClaim& PortClaim::operator=(PortClaim&& other) noexcept {
    if (this != &other) {
        release();
        direction_ = other.direction_;
        // The moved-from claim is left empty, so its destructor does not erase the entry this one
        // now holds.
        transport_ = std::exchange(other.transport_, nullptr);
        id_ = std::move(other.id_);
    }
    return *this;
}

void PortClaim::release() {
    // An empty claim (default, refused, moved from or already released) has nothing in the set to
    // erase.
    if (!transport_) return;
    std::lock_guard lock(registry().mutex);
    registry().claimed.erase({slot(direction_), transport_, id_});
    transport_ = nullptr;
}

}  // namespace midi
