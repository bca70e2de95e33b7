/*
 * Keeps the latest published view of each sheet, keyed by port, behind one mutex.
 */
#include "SheetBoard.h"

#include <algorithm>

void SheetBoard::publish(std::shared_ptr<const SheetView> view) {
    if (!view) return;
    std::lock_guard<std::mutex> guard(lock_);
    // A view with a port already present replaces the earlier one; a null view is ignored.
    views_[view->port] = std::move(view);
}

void SheetBoard::remove(uint16_t port) {
    std::lock_guard<std::mutex> guard(lock_);
    views_.erase(port);
}

std::shared_ptr<const SheetView> SheetBoard::view(uint16_t port) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = views_.find(port);
    return it == views_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const SheetView>> SheetBoard::views() const {
    std::vector<std::shared_ptr<const SheetView>> out;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only the pointers are copied under the lock; sorting happens after it is released.
        for (const auto& entry : views_) out.push_back(entry.second);
    }
    // Stable, so views with equal positions stay in ascending port order.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a->position < b->position; });
    return out;
}
