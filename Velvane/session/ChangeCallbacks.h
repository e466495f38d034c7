#pragma once
// The observers of one published field: each is called with the new value before it is stored.
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace velvane::app {

template <typename T>
class ChangeCallbacks {
public:
    using Callback = std::function<void(const T& newValue)>;
    using Connection = uint64_t;

    Connection connect(Callback callback) {
        Connection id = next_++;
        callbacks_.emplace(id, std::move(callback));
        return id;
    }
    void disconnect(Connection id) { callbacks_.erase(id); }
    void notify(const T& newValue) const {
        // A callback may disconnect itself; iterate over a copy of the keys.
        std::vector<Connection> ids;
        for (const auto& entry : callbacks_) ids.push_back(entry.first);
        for (Connection id : ids) {
            auto it = callbacks_.find(id);
            if (it != callbacks_.end() && it->second) it->second(newValue);
        }
    }

private:
    std::map<Connection, Callback> callbacks_;
    Connection next_ = 1;
};

}  // namespace velvane::app
