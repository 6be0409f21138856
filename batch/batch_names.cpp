#include "batch_names.h"

#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

namespace movrel {

namespace {

// The path made absolute against the current directory and lexically
// normal; a path that cannot be made absolute stays as it is. Out of memory
// is no other key but a failure of its own, or one path would have two keys.
std::string S_PathKey(std::string_view path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error == std::errc::not_enough_memory) throw std::bad_alloc();
    if (error) return std::string(path);
    return absolute.lexically_normal().string();
}

}  // namespace

std::string BatchNames::EarlierWriter(const std::string& document, const char* source) {
    const std::string documentKey = S_PathKey(document);
    const auto found = writers_.find(documentKey);
    if (found == writers_.end() || found->second.key == S_PathKey(source)) return {};
    return found->second.asNamed;
}

void BatchNames::Wrote(const std::string& document, const char* source) {
    Writer writer{S_PathKey(source), source};
    const std::string documentKey = S_PathKey(document);
    writers_.insert_or_assign(documentKey, std::move(writer));
}

void BatchNames::Clear() {
    writers_.clear();
}

void BatchNames::ForgetWritesOf(const std::string& source) {
    const std::string sourceKey = S_PathKey(source);
    std::erase_if(writers_, [&](const auto& entry) { return entry.second.key == sourceKey; });
}

}  // namespace movrel
