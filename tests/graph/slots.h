// Finding a table's instances by slot and by name, apart from the library's own formulas.
#pragma once

#include <dlfcn.h>

#include <array>
#include <set>
#include <string>

#include "tests/graph/fixture.h"

namespace zul::graph::test {

inline std::string tokens(std::initializer_list<Type> types) {
    std::string text;
    for (Type type : types) text += std::array{"_bl", "_i32", "_i64", "_fp32", "_fp64"}[type];
    return text;
}
inline std::string tokens(Types t) { return tokens({t.pointer, t.index, t.value}); }

/// The twenty combinations, in the order of their slots.
inline Types form_at(int slot) {
    return {slot < 10 ? I64 : I32, slot / 5 % 2 ? I64 : I32, value_types[slot % 5]};
}

/// An exported table. In the end, the slots that were never taken must be null.
template <class Instance>
class Slots {
public:
    Slots(const std::string& stem, int size)
        : name_("zul_graph_" + stem + "_funcptr_table"),
          size_(size),
          table_(static_cast<Instance* const*>(dlsym(RTLD_DEFAULT, name_.c_str()))) {}
    ~Slots() {
        for (int slot = 0; slot < size_; ++slot)
            EXPECT_EQ(table_[slot] != nullptr, taken_.contains(slot)) << name_ << " " << slot;
    }

    Instance* take(int slot, const std::string& name) {
        taken_.insert(slot);
        EXPECT_EQ(reinterpret_cast<void*>(table_[slot]),
                  dlsym(RTLD_DEFAULT, ("zul_graph_" + name).c_str()))
            << name;
        return table_[slot];
    }

private:
    std::string name_;
    int size_;
    Instance* const* table_;
    std::set<int> taken_;
};

/// The arrays that an instance allocates.
struct Outputs {
    void *pointers = nullptr, *indices = nullptr, *values = nullptr;
    i64 entries = -1;
    ~Outputs() {
        for (void* array : {pointers, indices, values}) zul_serv_free(array);
    }
};

}  // namespace zul::graph::test
