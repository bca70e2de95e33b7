#pragma once

// The line controllers waiting for a "scan" result, oldest first. A handle
// is opaque here: it is only compared and handed back to the TCP server.

#include <cstddef>
#include <deque>
#include <vector>

class TcpClient;

class PendingScanQueue {
public:
    void push(TcpClient* client);
    // The oldest waiting requester, taken out; nullptr when none waits.
    TcpClient* takeOldest();
    // Every waiting requester in order, leaving the queue empty.
    std::vector<TcpClient*> takeAll();
    // Drops every request of a client that has gone.
    void remove(TcpClient* client);

    bool empty() const { return queue_.empty(); }
    std::size_t size() const { return queue_.size(); }

private:
    std::deque<TcpClient*> queue_;
};
