/*
 * First-in, first-out queue of requester handles, kept in a deque so the oldest leaves from the
 * front.
 */
#include "PendingScanQueue.h"

#include <algorithm>

void PendingScanQueue::push(TcpClient* client) {
    queue_.push_back(client);
}

TcpClient* PendingScanQueue::takeOldest() {
    if (queue_.empty()) return nullptr;
    TcpClient* oldest = queue_.front();
    queue_.pop_front();
    return oldest;
}

std::vector<TcpClient*> PendingScanQueue::takeAll() {
    std::vector<TcpClient*> all(queue_.begin(), queue_.end());
    queue_.clear();
    return all;
}

void PendingScanQueue::remove(TcpClient* client) {
    // Erase-remove drops every copy of client, not just the first.
    queue_.erase(std::remove(queue_.begin(), queue_.end(), client), queue_.end());
}
