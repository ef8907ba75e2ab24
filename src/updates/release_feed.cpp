/*
 * Decides which release record, if one qualifies, is offered as an update, and prepares feed data
 * for the pages. pick_offered_release runs parse_release on each record, which checks version,
 * publication flags, asset and digest before the signature, and a failed check drops that record
 * without an error. The signed message is rebuilt from the configured repository, the tag and the
 * digest, so those must agree with what was signed. The display rows and the redirect's tag take
 * separate paths that check no signature. The running version, parsed once, is the one value kept
 * between calls.
 */
#include "updates/release_feed.hpp"

#include "korvel/build_settings.hpp"
#include "support/base64.hpp"
#include "updates/release_key.hpp"

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <charconv>
#include <memory>
#include <vector>

namespace korvel::updates {
namespace {

// The signature sits in the release description inside an HTML comment. cut_release_body cuts at
// the first "<!--", so the pages do not show it.
constexpr std::string_view kSignatureOpen = "<!-- launcher-signature:";
constexpr std::string_view kSignatureClose = " -->";
constexpr std::string_view kDigestPrefix = "sha256:";
// Base64 of a 91-byte P-256 SubjectPublicKeyInfo with an uncompressed point.
constexpr std::size_t kKeyTextLength = 124;
// 91 bytes are 30 groups of three and one byte over, which base64 writes as 31 groups of four: 124
// characters with padding.
constexpr std::size_t kKeyDerLength = 91;

// These deleters let unique_ptr release the OpenSSL objects on every early return below.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct SigFree {
    void operator()(ECDSA_SIG* sig) const noexcept { ECDSA_SIG_free(sig); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

bool is_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower_ascii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A record that is no object and a missing key both give null, so callers need one check.
const json::value* member(const json::value& record, std::string_view key) {
    const auto* obj = record.if_object();
    return obj ? json::find(*obj, key) : nullptr;
}

// The view points into the record's own string, so it is valid only while the record lives
// unchanged.
std::optional<std::string_view> string_member(const json::value& record, std::string_view key) {
    const auto* v = member(record, key);
    if (!v || !v->is_string()) return std::nullopt;
    const auto& s = v->get_string();
    return std::string_view(s.data(), s.size());
}

// Only JSON integers count: 1.5, 1e3 and "100" do not.
std::optional<std::uint64_t> asset_size(const json::value& asset) {
    const auto* v = member(asset, "size");
    if (!v) return std::nullopt;
    std::uint64_t size = 0;
    // A JSON integer may be held signed or unsigned, so both forms are read. Negatives are refused
    // before the cast, which would wrap them to huge values.
    if (v->is_int64()) {
        if (v->get_int64() < 0) return std::nullopt;
        size = static_cast<std::uint64_t>(v->get_int64());
    } else if (v->is_uint64()) {
        size = v->get_uint64();
    } else {
        return std::nullopt;
    }
    // Zero is refused too: the installer divides by this size to work out its progress.
    if (size < 1 || size > kMaxAssetSize) return std::nullopt;
    return size;
}

// Accepts "sha256:" followed by exactly 64 hexadecimal digits and returns the digits alone. Their
// letter case is kept, because the signed message contains the digest as written.
std::optional<std::string_view> asset_digest(const json::value& asset) {
    auto digest = string_member(asset, "digest");
    if (!digest || !digest->starts_with(kDigestPrefix)) return std::nullopt;
    const auto hex = digest->substr(kDigestPrefix.size());
    if (hex.size() != 64) return std::nullopt;
    for (char c : hex)
        if (!is_hex(c)) return std::nullopt;
    return hex;
}

// Returns what lies between the first opening marker and the next closing one: "<!--
// launcher-signature:QUJD -->" gives "QUJD". The result is not decoded here.
std::optional<std::string_view> signature_text(std::string_view body) {
    const auto open = body.find(kSignatureOpen);
    if (open == std::string_view::npos) return std::nullopt;
    const auto start = open + kSignatureOpen.size();
    const auto close = body.find(kSignatureClose, start);
    if (close == std::string_view::npos) return std::nullopt;
    return body.substr(start, close - start);
}

// Gives a key only for a P-256 public key in the expected encoding, and null for everything else,
// which makes verification fail.
std::unique_ptr<EVP_PKEY, PkeyFree> parse_release_key(std::string_view key_text) {
    if (key_text.size() != kKeyTextLength) return nullptr;
    auto der = base64::decode(key_text);
    if (!der || der->size() != kKeyDerLength) return nullptr;
    // d2i_PUBKEY moves this pointer past the bytes it used, so comparing it with the end finds
    // trailing bytes.
    const unsigned char* p = der->data();
    std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
    if (!key || p != der->data() + der->size()) return nullptr;
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return nullptr;
    char group[64] = {};
    std::size_t group_length = 0;
    // The EC key type covers many curves; the group name narrows it to P-256.
    if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &group_length) != 1) return nullptr;
    if (std::string_view(group, group_length) != SN_X9_62_prime256v1) return nullptr;
    return key;
}

// Strict DER: every byte used and the re-encoding identical, so one signature has exactly one accepted form.
std::optional<std::vector<std::uint8_t>> parse_signature(std::string_view text) {
    auto der = base64::decode(text);
    if (!der || der->empty()) return std::nullopt;
    const unsigned char* p = der->data();
    std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der->size())));
    if (!sig || p != der->data() + der->size()) return std::nullopt;
    // With a null pointer OpenSSL allocates the output itself, so it must be released with
    // OPENSSL_free, before either return below.
    unsigned char* out = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &out);
    if (length <= 0) return std::nullopt;
    // The lengths are compared first, since std::equal takes its range from der and would
    // otherwise read past a shorter re-encoding.
    const bool same = static_cast<std::size_t>(length) == der->size() && std::equal(der->begin(), der->end(), out);
    OPENSSL_free(out);
    if (!same) return std::nullopt;
    return std::move(*der);
}

std::string web_base(const ReleaseSource& source) { return "https://" + source.web_host + "/" + source.repository; }

} // namespace

ReleaseSource release_source() {
    return ReleaseSource{std::string(settings::kReleasesRepo), std::string(settings::kReleasesHost),
                         std::string(settings::kReleasesApiHost), release_key_text()};
}

// Reads "v1.2.3" as {1, 2, 3}. "1.2.3" and "v1.2" give none, as does a number too large for 32
// bits.
std::optional<Version> parse_release_version(std::string_view text) {
    if (!text.starts_with('v')) return std::nullopt;
    std::string_view rest = text.substr(1);
    Version v{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = rest.find('.');
        // The first two pieces end at a dot, which must be there; the third is all that remains.
        const std::string_view piece = i < 2 ? rest.substr(0, dot) : rest;
        if (i < 2 && dot == std::string_view::npos) return std::nullopt;
        if (piece.empty()) return std::nullopt;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), v[i]);
        if (error != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
        if (i < 2) rest.remove_prefix(dot + 1);
    }
    // Round trip: leading zeros, signs and extra pieces all fail here.
    if ("v" + version_text(v) != text) return std::nullopt;
    return v;
}

// Parsed on the first call and then reused; initialising a local static is thread-safe. A product
// version that does not parse becomes 0.0.0, which is lower than every other version.
Version running_version() {
    static const Version version = [] {
        auto parsed = parse_release_version("v" + std::string(settings::kProductVersion));
        return parsed ? *parsed : Version{};
    }();
    return version;
}

// parse_release_version compares against this text, so a change of format here changes which tags
// are accepted.
std::string version_text(const Version& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

// Both flags must be present as JSON booleans and be false. A missing flag or the string "false"
// counts as not published.
bool is_published_release(const json::value& record) {
    const auto* draft = member(record, "draft");
    const auto* prerelease = member(record, "prerelease");
    return draft && draft->is_bool() && !draft->get_bool() && prerelease && prerelease->is_bool() &&
           !prerelease->get_bool();
}

std::optional<ReleaseCandidate> parse_release(const ReleaseSource& source, const json::value& record,
                                              const Version& reference) {
    const auto tag = string_member(record, "tag_name");
    if (!tag) return std::nullopt;
    const auto version = parse_release_version(*tag);
    // Arrays compare from the first number on, so 1.10.0 is newer than 1.9.5. A version equal to
    // the reference is refused.
    if (!version || !(*version > reference)) return std::nullopt;
    if (!is_published_release(record)) return std::nullopt;
    // The address is built from the configured host and repository. An asset qualifies only by
    // naming exactly this address, so the record cannot direct the download elsewhere.
    const std::string expected_url = asset_download_url(source, *tag);

    const auto* assets = member(record, "assets");
    if (!assets || !assets->is_array() || assets->get_array().empty()) return std::nullopt;
    const json::value* asset = nullptr;
    for (const auto& candidate : assets->get_array()) {
        // A missing or non-string address compares unequal. The first match is final: if its size
        // or digest is bad, the whole record is refused.
        if (string_member(candidate, "browser_download_url") == std::optional<std::string_view>(expected_url)) {
            asset = &candidate;
            break;
        }
    }
    if (!asset) return std::nullopt;
    const auto size = asset_size(*asset);
    if (!size) return std::nullopt;
    const auto digest = asset_digest(*asset);
    if (!digest) return std::nullopt;

    const auto body = string_member(record, "body");
    if (!body) return std::nullopt;
    const auto signature = signature_text(*body);
    if (!signature) return std::nullopt;
    // The repository comes from the source and the tag and digest from the record, so a signature
    // made for another repository, tag or file does not verify.
    if (!verify_release_signature(source.key_text, *signature, release_message(source.repository, *tag, *digest)))
        return std::nullopt;
    // Tag and digest are views into the record; the candidate gets its own copy of the digest so
    // that it can outlive the feed.
    return ReleaseCandidate{expected_url, std::string(*digest), *size, *version};
}

// Looks at every record rather than stopping at the first good one, so the result does not depend
// on the feed being sorted by version.
std::optional<ReleaseCandidate> pick_offered_release(const ReleaseSource& source, const json::array& records,
                                                     const Version& reference) {
    std::optional<ReleaseCandidate> best;
    for (const auto& record : records) {
        auto candidate = parse_release(source, record, reference);
        // ">=": of two equal versions the later record wins.
        if (candidate && (!best || candidate->version >= best->version)) best = std::move(candidate);
    }
    return best;
}

// When a marker is absent, find gives npos and substr keeps the whole text. "Fixes\n\nSHA-256: ab"
// becomes "Fixes".
std::string cut_release_body(std::string_view body) {
    body = body.substr(0, body.find("<!--"));
    body = body.substr(0, body.find("SHA-256"));
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const auto first = body.find_first_not_of(kSpace);
    // Text of nothing but white space ends here; the length sum below needs both positions to
    // exist.
    if (first == std::string_view::npos) return {};
    const auto last = body.find_last_not_of(kSpace);
    return std::string(body.substr(first, last - first + 1));
}

// Drafts and prereleases are left out, but a published record without a usable body still gets a
// row, with an empty text.
json::array parse_release_entry(const json::array& records) {
    json::array rows;
    for (const auto& record : records) {
        if (!is_published_release(record)) continue;
        const auto body = string_member(record, "body");
        json::object row;
        const auto* tag = member(record, "tag_name");
        // The tag is copied as whatever JSON value it is, and a missing one becomes null, so the
        // row has the key in either case.
        row["tag"] = tag ? *tag : json::value(nullptr);
        const auto* date = member(record, "published_at");
        row["date"] = date ? *date : json::value(nullptr);
        row["body"] = cut_release_body(body.value_or(std::string_view{}));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<Version> latest_tag_from_location(const ReleaseSource& source,
                                                const std::optional<std::string>& location) {
    if (!location) return std::nullopt;
    // Only visible ASCII passes. Reading as unsigned char makes bytes above 0x7f compare as large
    // values, not negative ones.
    for (unsigned char c : *location)
        if (c < 0x21 || c > 0x7e) return std::nullopt;
    const std::string prefix = web_base(source) + "/releases/tag/";
    // The prefix fixes scheme, host and repository, and the rest must be a whole tag. After the
    // prefix "v1.4.0" gives {1, 4, 0}, while "v1.4.0/" gives none.
    if (!location->starts_with(prefix)) return std::nullopt;
    return parse_release_version(std::string_view(*location).substr(prefix.size()));
}

std::string release_list_url(const ReleaseSource& source) {
    return "https://" + source.api_host + "/repos/" + source.repository + "/releases?per_page=30";
}

std::string release_by_tag_url(const ReleaseSource& source, std::string_view tag) {
    return "https://" + source.api_host + "/repos/" + source.repository + "/releases/tags/" + std::string(tag);
}

std::string latest_release_url(const ReleaseSource& source) { return web_base(source) + "/releases/latest"; }

// The tag goes in without escaping. parse_release calls this after the tag has parsed, so there it
// holds only "v", digits and dots.
std::string asset_download_url(const ReleaseSource& source, std::string_view tag) {
    return web_base(source) + "/releases/download/" + std::string(tag) + "/" + std::string(kAssetName);
}

// For tag v1.4.0 this gives "owner/name|v1.4.0|Korvel-Launcher.exe|sha256:" and then the digest.
// Signer and launcher must build the same bytes, so a changed separator or asset name invalidates
// existing signatures.
std::string release_message(std::string_view repository, std::string_view tag, std::string_view digest_hex) {
    std::string message(repository);
    message += '|';
    message += tag;
    message += '|';
    message += kAssetName;
    message += "|sha256:";
    message += digest_hex;
    return message;
}

// Takes the message itself, not its hash: the SHA-256 step is part of the OpenSSL verification.
bool verify_release_signature(std::string_view key_text, std::string_view signature_text, std::string_view message) {
    auto signature = parse_signature(signature_text);
    if (!signature) return false;
    auto key = parse_release_key(key_text);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    // Only 1 is a valid signature; 0 is a mismatch and negative values are errors.
    return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Lengths are compared first, so the index stays valid in both texts. The installer uses this to
// compare a computed digest with the published one.
bool same_digest(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

} // namespace korvel::updates
