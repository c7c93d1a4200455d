#include "sim/entity.h"

#include <atomic>

namespace quelar::sim {

namespace {
// Simulations may run on several threads at once (the score server checks games in parallel):
// each one still sees its own objects numbered in the order it made them.
std::atomic<int> entityId{0};
}  // namespace

Entity NewEntity() { return Entity{++entityId, 0, nullptr}; }

}  // namespace quelar::sim
