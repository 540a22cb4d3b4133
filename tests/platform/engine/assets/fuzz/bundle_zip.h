// Reading and writing bundle archives member by member, for the bundle fuzz target's mutator and
// its seed generator: a mutation changes one member and the archive is rebuilt around it, so most
// inputs stay valid archives and reach the index and the asset decoders.
#pragma once

#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bundle_zip {

// Turns a zip archive into a plain list of named byte blobs and back, so that a caller can edit
// the list between the two steps. Both directions work in memory through libzip sources and report
// failure as nullopt. Reading is lenient and leaves out members it cannot load, whereas writing
// gives up on the first member it cannot add. A round trip can therefore return fewer members than
// it was given.
struct Member {
    std::string name;
    std::vector<uint8_t> data;
};

// Returns nullopt only if the archive cannot be opened; an archive whose members are all skipped
// gives an empty list. The input is not copied, so it must stay valid during the call.
inline std::optional<std::vector<Member>> read(const uint8_t* bytes, size_t size, size_t maxMembers = 64) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(bytes, size, 0, &ze);
    zip_error_fini(&ze);
    if (!src) return std::nullopt;
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, nullptr);
    if (!z) {
        // A failed open does not take over the source, so it is freed here.
        zip_source_free(src);
        return std::nullopt;
    }
    std::vector<Member> out;
    zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n && out.size() < maxMembers; ++i) {
        zip_stat_t st;
        // The size must be known and at most 1 MiB before it is used for an allocation, because
        // the archive's own header declares it.
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > (1u << 20))
            continue;
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
        if (!f) continue;
        Member m{st.name ? st.name : "", std::vector<uint8_t>(st.size)};
        zip_int64_t got = st.size ? zip_fread(f, m.data.data(), st.size) : 0;
        zip_fclose(f);
        // A short read means the data does not match the declared size, so the member is dropped.
        if (got != zip_int64_t(st.size)) continue;
        out.push_back(std::move(m));
    }
    zip_discard(z);
    return out;
}

inline std::optional<std::vector<uint8_t>> write(const std::vector<Member>& members, bool deflate) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_error_fini(&ze);
    if (!out) return std::nullopt;
    // One reference goes to the archive, the other stays here for reading the result after the
    // close.
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, nullptr);
    if (!z) {
        // Nothing took over the source, so both references, from the create and the keep, are
        // released.
        zip_source_free(out);
        zip_source_free(out);
        return std::nullopt;
    }
    bool ok = true;
    for (const auto& m : members) {
        zip_source_t* s = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
        // With the overwrite flag a repeated name replaces the earlier member, so the last one in
        // the list wins.
        zip_int64_t idx = s ? zip_file_add(z, m.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (idx < 0) {
            // The archive owns the source only after a successful add.
            if (s) zip_source_free(s);
            ok = false;
            break;
        }
        zip_set_file_compression(z, zip_uint64_t(idx), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
    }
    if (!ok || zip_close(z) != 0) {
        zip_discard(z);  // still open after a failed close
        zip_source_free(out);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    zip_stat_t st;
    if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
        bytes.resize(st.size);
        zip_int64_t got = st.size ? zip_source_read(out, bytes.data(), st.size) : 0;
        zip_source_close(out);
        // A partial copy is emptied so that the check below reports it as a failure.
        if (got != zip_int64_t(st.size)) bytes.clear();
    }
    zip_source_free(out);
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

}  // namespace bundle_zip
