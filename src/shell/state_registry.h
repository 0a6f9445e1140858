// shell/state_registry.h: shared state registered by type and looked up by command bodies.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace quill::shell {

class StateRegistry {
public:
    // Registers state under its type. The first registration of a type wins; false when that type
    // was registered already (the new value is dropped). Any thread.
    template <typename T>
    bool manage(std::shared_ptr<T> state)
    {
        std::scoped_lock lock(m_mutex);
        return m_states.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state))).second;
    }

    // The state registered under T, or null. Any thread.
    template <typename T>
    std::shared_ptr<T> get() const
    {
        std::scoped_lock lock(m_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        if (it == m_states.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

} // namespace quill::shell
