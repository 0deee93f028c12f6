// The open handles of one kind. A handle is the address of its object; a call
// looks it up here, so a stale or made-up handle is refused instead of used,
// and the object stays alive while a call runs on it.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "midi/MidiApi.h"

namespace midi {

template <class Object>
class HandleRegistry {
public:
    void add(const std::shared_ptr<Object>& object) {
        std::lock_guard lock(mutex_);
        objects_[object.get()] = object;
    }
    std::shared_ptr<Object> find(const void* handle) const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }
    // The one look-up of a handle call: runs call(object), or refuses a
    // handle that is not open.
    template <class Call>
    MMRESULT call(const void* handle, Call&& call) const {
        const std::shared_ptr<Object> object = find(handle);
        return object ? call(*object) : MMSYSERR_INVALHANDLE;
    }
    // Closes the object and forgets its handle, unless its close refuses.
    MMRESULT close(const void* handle) {
        return call(handle, [&](Object& object) {
            const MMRESULT r = object.close();
            if (r == MMSYSERR_NOERROR) remove(handle);
            return r;
        });
    }
    void remove(const void* handle) {
        std::lock_guard lock(mutex_);
        objects_.erase(handle);
    }

private:
    mutable std::mutex mutex_;
    std::map<const void*, std::shared_ptr<Object>> objects_;
};

}  // namespace midi
