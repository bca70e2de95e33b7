#pragma once

// Helpers shared by the barcode test sources.

#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace barcodetest {

inline const char* const kWechatModelFiles[] = {"detect.prototxt", "detect.caffemodel",
                                                "sr.prototxt", "sr.caffemodel"};

// Folder of the WeChat QR model files in the shared data, or "".
inline std::string sharedWechatModels() {
    const std::string shared = testsupport::sharedDir();
    if (shared.empty()) return "";
    const std::string dir = shared + "/models/wechat_qrcode";
    for (const char* file : kWechatModelFiles)
        if (!std::filesystem::exists(dir + "/" + file)) return "";
    return dir;
}

// Puts the model files into (or takes them out of) the application
// directory's model folder; false when they were asked for and are not there.
inline bool useWechatModels(bool wanted) {
    const std::string target = testsupport::appDirectory() + "/model";
    std::error_code ignored;
    for (const char* file : kWechatModelFiles)
        std::filesystem::remove(target + "/" + file, ignored);
    if (!wanted) return true;
    const std::string source = sharedWechatModels();
    if (source.empty()) return false;
    for (const char* file : kWechatModelFiles) {
        std::filesystem::copy_file(source + "/" + file, target + "/" + file,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    return true;
}

}  // namespace barcodetest
