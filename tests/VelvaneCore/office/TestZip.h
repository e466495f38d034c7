#pragma once
// Zip archives written byte by byte, so tests can make the packages a real writer never would:
// repeated or hostile names, flagged encryption, sizes in the headers that lie.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velvane::testing {

struct ZipMember {
    std::string name;
    std::string data;
    bool deflate = true;
    bool encrypted = false;
    std::optional<uint32_t> declaredSize = std::nullopt;  // uncompressed size written in the headers
};

inline std::string rawDeflate(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, uLong(data.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

inline void put16(std::string& out, uint32_t value) {
    out += char(value & 0xff);
    out += char((value >> 8) & 0xff);
}
inline void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

inline std::string zipArchive(const std::vector<ZipMember>& members) {
    std::string out, central;
    for (const ZipMember& member : members) {
        const std::string body = member.deflate ? rawDeflate(member.data) : member.data;
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(member.data.data()), uInt(member.data.size())));
        const uint32_t size = member.declaredSize.value_or(uint32_t(member.data.size()));
        const uint32_t flags = member.encrypted ? 1u : 0u;
        const uint32_t offset = uint32_t(out.size());
        auto header = [&](std::string& to, bool centralEntry) {
            put32(to, centralEntry ? 0x02014b50 : 0x04034b50);
            if (centralEntry) put16(to, 20);
            put16(to, 20);
            put16(to, flags);
            put16(to, member.deflate ? 8 : 0);
            put16(to, 0);
            put16(to, 0x21);
            put32(to, crc);
            put32(to, uint32_t(body.size()));
            put32(to, size);
            put16(to, uint32_t(member.name.size()));
            put16(to, 0);
            if (centralEntry) {
                put16(to, 0);
                put16(to, 0);
                put16(to, 0);
                put32(to, 0);
                put32(to, offset);
            }
            to += member.name;
        };
        header(out, false);
        out += body;
        header(central, true);
    }
    const uint32_t start = uint32_t(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint32_t(members.size()));
    put16(out, uint32_t(members.size()));
    put32(out, uint32_t(central.size()));
    put32(out, start);
    put16(out, 0);
    return out;
}

}  // namespace velvane::testing
