/*
 * Reads and writes asset bundles, which are zip archives whose member bundle.json lists the assets
 * and the file that holds each. BundleArchive::open takes the bytes, reads the index through
 * readLimited, has BundleIndex::parse check it and confirms that the listed files exist within the
 * size limit; read then fetches single members. BundleWriter goes the other way: add collects
 * entries with their data, and finish checks the names and builds the archive in memory. Failures
 * come back as an empty result with the reason in `error`. The hash, type name and member name
 * helpers serve both directions.
 */
#include "platform/engine/assets/bundle_format.h"

#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace engine {

namespace {
constexpr const char* kIndexName = "bundle.json";
// 2020-01-01 00:00:00 in DOS form, so archives do not depend on the clock or the time zone.
constexpr uint16_t kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;
constexpr uint16_t kDosTime = 0;

// Returns a copy, because the text may belong to the error object, which the callers release with
// zip_error_fini right afterwards.
std::string zipErrorText(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown zip error";
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool Hash128::isValid() const {
    return std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
}

// Writes the high half of each byte first, so 0x3f becomes "3f". The digits are lower case, while
// parse takes either case, so a round trip may change the case of the text.
std::string Hash128::toString() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (size_t i = 0; i < 16; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

std::optional<Hash128> Hash128::parse(std::string_view hex) {
    if (hex.size() != 32) return std::nullopt;
    Hash128 h;
    for (size_t i = 0; i < 16; ++i) {
        int hi = hexValue(hex[2 * i]);
        int lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "a7" gives 10 * 16 + 7 = 167.
        h.bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return h;
}

Hash128 Hash128::md5(const void* data, size_t size) {
    Hash128 h;
    unsigned int len = 0;
    // An MD5 digest is 16 bytes long and is written straight into the hash's own array.
    EVP_Digest(data, size, h.bytes.data(), &len, EVP_md5(), nullptr);
    return h;
}

namespace {
struct TypeName {
    AssetType type;
    std::string_view name;
};
// Serves both directions, so a type added here can be written and parsed alike. A type left out is
// written as "Unknown", which parseAssetType does not accept.
constexpr TypeName kTypeNames[] = {
    {AssetType::TextAsset, "TextAsset"},       {AssetType::Texture, "Texture"},
    {AssetType::Sprite, "Sprite"},             {AssetType::Material, "Material"},
    {AssetType::Shader, "Shader"},             {AssetType::AudioClip, "AudioClip"},
    {AssetType::Font, "Font"},                 {AssetType::SkeletonData, "SkeletonData"},
    {AssetType::Template, "Template"},         {AssetType::Scene, "Scene"},
    {AssetType::AssetBundleManifest, "AssetBundleManifest"}, {AssetType::Data, "Data"},
};
}  // namespace

std::string_view assetTypeName(AssetType type) {
    for (const auto& t : kTypeNames) {
        if (t.type == type) return t.name;
    }
    return "Unknown";
}

std::optional<AssetType> parseAssetType(std::string_view name) {
    for (const auto& t : kTypeNames) {
        if (t.name == name) return t.type;
    }
    return std::nullopt;
}

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Works on bytes and ignores the locale; UTF-8 sequences outside ASCII pass through
        // unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool isSafeMemberName(std::string_view name) {
    if (name.empty() || name.size() > 1024 || name.front() == '/') return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == ':' || c == 0x7f) return false;
    }
    size_t start = 0;
    // The bound is <= so that a trailing slash is caught: for "a/" the second round starts at 2,
    // the size, finds an empty part and refuses the name. For "a/b" the start moves 0, 2, 4 and
    // the loop ends.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<BundleIndex> BundleIndex::parse(std::string_view text, std::string& error) {
    // The last argument turns exceptions off; a syntax error gives a discarded value instead,
    // which the next line tests.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "bundle.json is not a JSON object";
        return std::nullopt;
    }
    auto format = j.find("format");
    // The type is tested before get, and a number written with a fraction, such as 1.0, is refused
    // as no integer.
    if (format == j.end() || !format->is_number_integer() || format->get<int64_t>() != kFormat) {
        error = "bundle.json has an unsupported format";
        return std::nullopt;
    }
    BundleIndex index;
    if (auto b = j.find("bundle"); b != j.end()) {
        if (!b->is_string()) {
            error = "bundle.json: \"bundle\" is not a string";
            return std::nullopt;
        }
        index.bundle = b->get<std::string>();
    }
    auto assets = j.find("assets");
    if (assets == j.end() || !assets->is_array()) {
        error = "bundle.json has no asset list";
        return std::nullopt;
    }
    std::set<std::string, std::less<>> paths;
    size_t n = 0;
    for (const auto& a : *assets) {
        std::string where = "bundle.json asset " + std::to_string(n++);
        if (!a.is_object()) {
            error = where + " is not an object";
            return std::nullopt;
        }
        // Treats a missing key, a value of another type and an empty string alike, as a failure,
        // so the four required fields are non-empty once past the check below.
        auto str = [&](const char* key, std::string& out) {
            auto it = a.find(key);
            if (it == a.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return false;
            out = it->get<std::string>();
            return true;
        };
        BundleEntry e;
        std::string type;
        if (!str("path", e.path) || !str("name", e.name) || !str("type", type) || !str("file", e.file)) {
            error = where + " lacks a path, name, type or file";
            return std::nullopt;
        }
        auto t = parseAssetType(type);
        if (!t) {
            error = where + " has the unknown type " + type;
            return std::nullopt;
        }
        e.type = *t;
        // Upper case is refused, not folded: "UI/Icon" fails. Stored paths are therefore in the
        // form toLowerAscii yields, and the duplicate check below can compare them exactly.
        if (e.path != toLowerAscii(e.path) || !isSafeMemberName(e.path)) {
            error = where + " has an invalid path: " + e.path;
            return std::nullopt;
        }
        // The index itself may not serve as an asset's file.
        if (!isSafeMemberName(e.file) || e.file == kIndexName) {
            error = where + " names a file outside the bundle: " + e.file;
            return std::nullopt;
        }
        if (!paths.insert(e.path).second) {
            error = where + " repeats the path " + e.path;
            return std::nullopt;
        }
        // The block is optional, and without it a sprite keeps the default settings. On an entry
        // of another type it makes the whole index invalid.
        if (auto s = a.find("sprite"); s != a.end()) {
            if (e.type != AssetType::Sprite || !s->is_object()) {
                error = where + " has sprite settings but is no sprite";
                return std::nullopt;
            }
            auto numbers = [&](const char* key, size_t count, float* out) {
                auto it = s->find(key);
                // An absent key counts as success and leaves `out` as it was, which keeps the
                // default pivot.
                if (it == s->end()) return true;
                if (!it->is_array() || it->size() != count) return false;
                for (size_t i = 0; i < count; ++i) {
                    if (!(*it)[i].is_number()) return false;
                    double v = (*it)[i].get<double>();
                    if (!(v > -1e7 && v < 1e7)) return false;  // also rejects NaN
                    out[i] = static_cast<float>(v);
                }
                return true;
            };
            std::array<float, 4> rect{};
            // Needs its own test because numbers() also succeeds on a missing key; the zero size
            // would then be refused. Without the key the entry's rect stays unset, which differs
            // from an empty rectangle.
            if (s->contains("rect")) {
                if (!numbers("rect", 4, rect.data()) || rect[2] <= 0 || rect[3] <= 0) {
                    error = where + " has an invalid sprite rectangle";
                    return std::nullopt;
                }
                e.sprite.rect = rect;
            }
            // Range-checked as a double: a hostile 1e300 must not reach the float conversion.
            double ppu = e.sprite.pixelsPerUnit;
            if (auto p = s->find("pixelsPerUnit"); p != s->end()) {
                // A value that is no number turns into 0, which the range check below refuses.
                ppu = p->is_number() ? p->get<double>() : 0.0;
            }
            if (!numbers("pivot", 2, e.sprite.pivot.data()) || !(ppu > 0 && ppu < 1e6)) {
                error = where + " has invalid sprite settings";
                return std::nullopt;
            }
            e.sprite.pixelsPerUnit = static_cast<float>(ppu);
        }
        index.entries.push_back(std::move(e));
    }
    return index;
}

std::string BundleIndex::toJson() const {
    // The ordered type keeps keys in the order they are set, so the same entries give the same
    // text.
    nlohmann::ordered_json j;
    j["format"] = kFormat;
    j["bundle"] = bundle;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : entries) {
        nlohmann::ordered_json a;
        a["path"] = e.path;
        a["name"] = e.name;
        a["type"] = std::string(assetTypeName(e.type));
        a["file"] = e.file;
        if (e.type == AssetType::Sprite) {
            nlohmann::ordered_json s;
            // An unset rect is left out, so that parsing the text leaves it unset again.
            if (e.sprite.rect) s["rect"] = *e.sprite.rect;
            s["pivot"] = e.sprite.pivot;
            s["pixelsPerUnit"] = e.sprite.pixelsPerUnit;
            a["sprite"] = std::move(s);
        }
        list.push_back(std::move(a));
    }
    j["assets"] = std::move(list);
    return j.dump(1);
}

struct BundleArchive::Zip {
    zip_t* archive = nullptr;
};

BundleArchive::~BundleArchive() {
    if (zip_) {
        // Discards instead of closing, since the archive is read-only and has nothing to write.
        // This runs before the members are destroyed, so bytes_ still exists while libzip lets go
        // of it.
        if (zip_->archive) zip_discard(zip_->archive);
        delete zip_;
    }
}

std::unique_ptr<BundleArchive> BundleArchive::open(std::vector<uint8_t> bytes, std::string& error,
                                                   uint64_t maxMemberSize) {
    std::unique_ptr<BundleArchive> a(new BundleArchive());
    // The bytes move into the object before libzip sees them: the zip source refers to this buffer
    // without copying it, so bytes_ must stay unchanged as long as the archive is open.
    a->bytes_ = std::move(bytes);
    a->maxMemberSize_ = maxMemberSize;
    if (a->bytes_.empty()) {
        error = "bundle is empty";
        return nullptr;
    }
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(a->bytes_.data(), a->bytes_.size(), 0, &ze);
    if (!src) {
        error = "bundle cannot be read: " + zipErrorText(&ze);
        zip_error_fini(&ze);
        return nullptr;
    }
    // ZIP_CHECKCONS adds consistency checks on the archive's structure. On success the archive
    // owns src; on failure it stays with the caller, hence the zip_source_free below.
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
    if (!z) {
        error = "bundle is not a valid archive: " + zipErrorText(&ze);
        zip_source_free(src);
        zip_error_fini(&ze);
        return nullptr;
    }
    zip_error_fini(&ze);
    // From here on the destructor discards the archive, so the later error returns need no cleanup
    // of their own.
    a->zip_ = new Zip{z};

    auto indexBytes = a->readLimited(kIndexName, kMaxIndexSize, error);
    if (!indexBytes) return nullptr;
    auto index = BundleIndex::parse(
        std::string_view(reinterpret_cast<const char*>(indexBytes->data()), indexBytes->size()), error);
    if (!index) return nullptr;
    // Finds absent or oversized files when the bundle opens, not at first use. Only the recorded
    // sizes are looked at; damaged contents show when readLimited unpacks them.
    for (const auto& e : index->entries) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(z, e.file.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            error = "bundle lacks the file " + e.file + " of asset " + e.path;
            return nullptr;
        }
        if (st.size > a->maxMemberSize_) {
            error = "bundle file " + e.file + " is too large (" + std::to_string(st.size) + " bytes)";
            return nullptr;
        }
    }
    a->index_ = std::move(*index);
    return a;
}

std::optional<std::vector<uint8_t>> BundleArchive::read(std::string_view member, std::string& error) const {
    return readLimited(member, maxMemberSize_, error);
}

std::optional<std::vector<uint8_t>> BundleArchive::readLimited(std::string_view member, uint64_t limit,
                                                               std::string& error) const {
    std::string name(member);
    zip_t* z = zip_->archive;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(z, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_INDEX)) {
        error = "bundle lacks the file " + name;
        return std::nullopt;
    }
    // Compares the uncompressed size, before the buffer of that size is allocated.
    if (st.size > limit) {
        error = "bundle file " + name + " is too large (" + std::to_string(st.size) + " bytes)";
        return std::nullopt;
    }
    zip_file_t* f = zip_fopen_index(z, st.index, 0);
    if (!f) {
        error = "bundle file " + name + " cannot be opened: " + zip_strerror(z);
        return std::nullopt;
    }
    std::vector<uint8_t> out(static_cast<size_t>(st.size));
    uint64_t got = 0;
    while (got < st.size) {
        zip_int64_t n = zip_fread(f, out.data() + got, st.size - got);
        // A read may deliver less than asked, so the loop goes on until st.size bytes are there.
        // An error or an early end leaves got short, which is reported as damage below.
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
    }
    // One more read must report the end; a failed CRC check also shows here.
    uint8_t extra = 0;
    zip_int64_t tail = got == st.size ? zip_fread(f, &extra, 1) : -1;
    zip_fclose(f);
    if (got != st.size || tail != 0) {
        error = "bundle file " + name + " is damaged";
        return std::nullopt;
    }
    // A member of size 0 arrives here as an empty vector, which is a success and not the same as
    // nullopt.
    return out;
}

BundleWriter::BundleWriter(std::string bundleKey) { index_.bundle = std::move(bundleKey); }

// Entry and data are kept at the same position in two lists, and finish pairs them by that index.
// Names are not checked until then.
void BundleWriter::add(BundleEntry entry, std::vector<uint8_t> data) {
    index_.entries.push_back(std::move(entry));
    data_.push_back(std::move(data));
}

std::optional<std::vector<uint8_t>> BundleWriter::finish(std::string& error) const {
    // Starts with the index name, so an asset that claims bundle.json fails as a duplicate.
    std::set<std::string, std::less<>> members{kIndexName};
    for (const auto& e : index_.entries) {
        if (!isSafeMemberName(e.path) || e.path != toLowerAscii(e.path) || !isSafeMemberName(e.file)) {
            error = "invalid asset path " + e.path;
            return std::nullopt;
        }
        if (!members.insert(e.file).second) {
            error = "two assets share the file " + e.file;
            return std::nullopt;
        }
    }
    // Has to live until zip_close: the zip sources made from it and from data_ only point at the
    // memory, and libzip reads it when the archive is written.
    const std::string indexText = index_.toJson();

    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &ze);
    if (!out) {
        error = zipErrorText(&ze);
        zip_error_fini(&ze);
        return std::nullopt;
    }
    // Takes a second reference. Closing or discarding the archive drops the first, and this one
    // keeps the finished bytes readable afterwards.
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &ze);
    if (!z) {
        error = zipErrorText(&ze);
        // Once for the reference the failed open did not take over, once for the one added by
        // zip_source_keep.
        zip_source_free(out);
        zip_source_free(out);
        zip_error_fini(&ze);
        return std::nullopt;
    }
    zip_error_fini(&ze);
    auto addMember = [&](const std::string& name, const void* data, size_t size) {
        zip_source_t* s = zip_source_buffer(z, data, size, 0);
        if (!s) return false;
        zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            // The archive owns the source only after a successful zip_file_add, so a failed one
            // leaves it to be freed here.
            zip_source_free(s);
            return false;
        }
        auto i = static_cast<zip_uint64_t>(idx);
        // Sets the time and the attributes explicitly, so the output does not vary with the
        // machine. The Unix mode 0100644, a regular file with rw-r--r--, belongs in the upper 16
        // bits of the external attributes.
        return zip_set_file_compression(z, i, ZIP_CM_DEFLATE, 9) == 0 &&
               zip_file_set_dostime(z, i, kDosTime, kDosDate, 0) == 0 &&
               zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) == 0;
    };
    bool ok = addMember(kIndexName, indexText.data(), indexText.size());
    // Stops at the first failure, so that zip_strerror below still describes it.
    for (size_t i = 0; ok && i < index_.entries.size(); ++i) {
        ok = addMember(index_.entries[i].file, data_[i].data(), data_[i].size());
    }
    if (!ok) {
        error = std::string("cannot add to archive: ") + zip_strerror(z);
        zip_discard(z);
        zip_source_free(out);
        return std::nullopt;
    }
    if (zip_close(z) != 0) {
        error = std::string("cannot write archive: ") + zip_strerror(z);
        // A failed zip_close leaves the archive open, so it must be discarded before our own
        // reference is dropped.
        zip_discard(z);
        zip_source_free(out);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(out, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(out) == 0) {
        bytes.resize(static_cast<size_t>(st.size));
        zip_int64_t n = st.size ? zip_source_read(out, bytes.data(), st.size) : 0;
        zip_source_close(out);
        // A short read clears the buffer, so that empty is the single sign of failure tested
        // below. A good archive is never empty, as it holds at least the index.
        if (n != static_cast<zip_int64_t>(st.size)) bytes.clear();
    }
    zip_source_free(out);
    if (bytes.empty()) {
        error = "cannot read back the archive";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace engine
