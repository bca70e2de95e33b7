#pragma once

// The operations a sheet offers to remote clients. The TCP server calls them
// on the GUI thread, one command at a time, and turns their result codes into
// replies (see NetReply.h).

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class TcpClient;

class NetCmdProcesser {
public:
    // Selects the product of that name.
    virtual int32_t setProductName(const QString& name) = 0;
    // Encodes the current frame as JPEG into jpeg.
    virtual int32_t snap(std::vector<unsigned char>& jpeg) = 0;
    // Queues client for the next result list; 0 means the reply follows
    // later through TcpServer::sendScanResult. The handle is opaque: it is
    // only ever handed back to the server.
    virtual int32_t scan(TcpClient* client) = 0;
    // Selects the camera with that description.
    virtual int32_t setScanner(const QString& description) = 0;
    virtual int32_t run() = 0;
    virtual int32_t stopRun() = 0;
    // Saves the current frame in the snapshot directory; path receives the
    // file name.
    virtual int32_t snapToLocal(std::string& path) = 0;

protected:
    // Never deleted through this interface: the sheet owns itself.
    ~NetCmdProcesser() = default;
};
