#pragma once

// The replies of the remote command protocol, byte for byte. Plain functions
// so that the sheet, the tools and the tests build and compare the very same
// bytes.

#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "RecResult.h"

// Result codes of sheet operations as the protocol knows them.
enum NetResultCode : int32_t {
    NET_OK = 0,
    NET_OBJECT_GONE = -2,
    NET_NOT_RUNNING = -3,
    NET_ENCODE_FAILED = -4,
    NET_PATTERN_MISMATCH = -5,
};

// "PASS" for 0, "FAIL" otherwise.
const char* netResultWord(int32_t code);
// The code's message: "Object gone", "No running", "Failed to encode",
// "Regular expression mismatch", or "" for 0 and every other code.
const char* netResultMessage(int32_t code);

// {"result":"FAIL","message":"No running"}
QByteArray netResultReply(int32_t code);
// {"result":"PASS","message":"","data":"<data>"}; data is inserted as it is.
QByteArray netSnapshotReply(const QByteArray& data);
// {"data":[{"name":"<description>"},...],"message":"","result":"PASS"}
QByteArray netCameraListReply(const QStringList& descriptions);

// The texts of one result joined by single blanks; empty texts add nothing.
std::string joinRecTexts(const RecResult& result);
// {"data":{"content<id>":"<joined texts>",...},"message":"...","result":"..."}
// with the keys in string order; of two results with the same box id the
// later one wins.
QByteArray netScanReply(int32_t status, const std::vector<RecResult>& results);
