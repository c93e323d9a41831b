#pragma once
// The list of objects bound to a connection or a transaction, so that closing the one can
// end, close or free the others; and the one way an object moves its binding.

#include <algorithm>
#include <vector>

namespace ibx {

/// The objects of one kind bound to an owner, each once, in the order they were bound.
template <class Member> class Registry {
public:
    void Add(Member* member) {
        if (std::find(members_.begin(), members_.end(), member) == members_.end())
            members_.push_back(member);
    }
    void Remove(Member* member) noexcept { std::erase(members_, member); }
    auto begin() const noexcept { return members_.begin(); }
    auto end() const noexcept { return members_.end(); }

private:
    std::vector<Member*> members_;
};

/// Moves `member` from the registry of `current` to that of `next` (either may be null)
/// and makes `next` current. `registryOf` picks the owner's registry for this kind.
template <class Owner, class Member, class RegistryOf>
void Rebind(Owner*& current, Owner* next, Member* member, RegistryOf registryOf) {
    if (current == next)
        return;
    if (current != nullptr)
        registryOf(*current).Remove(member);
    current = next;
    if (current != nullptr)
        registryOf(*current).Add(member);
}

} // namespace ibx
