// DKIM's cryptography with Windows' own (CNG): SHA-256, and RSA keys read
// from PEM (PKCS#8 or PKCS#1, DER walked here) and imported as a CNG key
// pair. CNG has no Ed25519: such a key is refused with 9988.
#include "mailer/dkim_crypto.hpp"

#include <quillpost/base64.hpp>
#include <quillpost/detail/errors.hpp>

#include <windows.h>
#include <bcrypt.h>

#include <optional>
#include <vector>

namespace quillpost {

namespace {

[[noreturn]] void Unusable(const std::string& reason) { raise(Err::DkimKeyUnusable, reason); }

bool Succeeded(NTSTATUS status) { return status >= 0; }

// RFC 8301 3.2: RSA keys of fewer than 1024 bits must not be used.
constexpr std::size_t kShortestRsaKey = 1024;

// Zeroes key material once it is no longer needed.
struct Wiped {
    std::string bytes;
    ~Wiped() { SecureZeroMemory(bytes.data(), bytes.size()); }
};

// One DER element (X.690): its tag and contents.
struct Der {
    std::uint8_t tag = 0;
    std::string_view contents;
};

// Takes the next element off `in`; nothing when `in` does not begin with a
// whole one.
std::optional<Der> Next(std::string_view& in) {
    if (in.size() < 2) return std::nullopt;
    const auto tag = static_cast<std::uint8_t>(in[0]);
    std::size_t length = static_cast<std::uint8_t>(in[1]);
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || in.size() < 2 + count) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<std::uint8_t>(in[2 + i]);
        header += count;
    }
    if (in.size() - header < length) return std::nullopt;
    Der element{tag, in.substr(header, length)};
    in.remove_prefix(header + length);
    return element;
}

// An INTEGER's magnitude without the zero octet that keeps it positive.
std::string_view Magnitude(std::string_view integer) {
    while (integer.size() > 1 && integer[0] == '\0') integer.remove_prefix(1);
    return integer;
}

std::string DerElement(std::uint8_t tag, std::string_view contents) {
    std::string out(1, static_cast<char>(tag));
    if (contents.size() < 0x80) {
        out += static_cast<char>(contents.size());
    } else {
        std::string length;
        for (std::size_t n = contents.size(); n > 0; n >>= 8) length.insert(length.begin(), static_cast<char>(n & 0xFF));
        out += static_cast<char>(0x80 | length.size());
        out += length;
    }
    return out + std::string(contents);
}

std::string DerInteger(std::string_view magnitude) {
    std::string value(magnitude);
    if (!value.empty() && (static_cast<std::uint8_t>(value[0]) & 0x80)) value.insert(value.begin(), '\0');
    return DerElement(0x02, value);
}

constexpr std::string_view kRsaEncryption = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01";  // 1.2.840.113549.1.1.1
constexpr std::string_view kEd25519 = "\x2B\x65\x70";                                 // 1.3.101.112

// The RSAPrivateKey of RFC 8017 A.1.2 inside PKCS#8 or on its own: n, e, d,
// p, q (the rest is not needed by CNG).
struct RsaParts {
    std::string_view n, e, d, p, q;
};

std::optional<RsaParts> ReadRsaPrivateKey(std::string_view der) {
    auto sequence = Next(der);
    if (!sequence || sequence->tag != 0x30) return std::nullopt;
    std::string_view in = sequence->contents;
    std::string_view integers[6];
    for (auto& integer : integers) {
        const auto element = Next(in);
        if (!element || element->tag != 0x02) return std::nullopt;
        integer = Magnitude(element->contents);
    }
    return RsaParts{integers[1], integers[2], integers[3], integers[4], integers[5]};
}

std::size_t BitLength(std::string_view magnitude) {
    if (magnitude.empty()) return 0;
    std::size_t bits = magnitude.size() * 8;
    for (auto top = static_cast<std::uint8_t>(magnitude[0]); (top & 0x80) == 0 && bits > 0; top <<= 1) --bits;
    return bits;
}

struct AlgorithmHandle {
    BCRYPT_ALG_HANDLE handle = nullptr;
    explicit AlgorithmHandle(LPCWSTR name) {
        if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0)))
            raise(Err::InternalError, "no CNG algorithm provider");
    }
    ~AlgorithmHandle() { BCryptCloseAlgorithmProvider(handle, 0); }
};

}  // namespace

struct Sha256::State {
    AlgorithmHandle algorithm{BCRYPT_SHA256_ALGORITHM};
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!Succeeded(BCryptCreateHash(state_->algorithm.handle, &state_->hash, nullptr, 0, nullptr, 0, 0)))
        raise(Err::InternalError, "no SHA-256 digest");
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
    while (!bytes.empty()) {
        const ULONG size = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!Succeeded(BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), size, 0)))
            raise(Err::InternalError, "SHA-256 update failed");
        bytes.remove_prefix(size);
    }
}

Sha256Digest Sha256::Peek() const {
    BCRYPT_HASH_HANDLE copy = nullptr;
    Sha256Digest digest{};
    const bool done = Succeeded(BCryptDuplicateHash(state_->hash, &copy, nullptr, 0, 0)) &&
                      Succeeded(BCryptFinishHash(copy, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (copy) BCryptDestroyHash(copy);
    if (!done) raise(Err::InternalError, "SHA-256 final failed");
    return digest;
}

struct DkimKey::Impl {
    AlgorithmHandle algorithm{BCRYPT_RSA_ALGORITHM};
    BCRYPT_KEY_HANDLE key = nullptr;
    std::string publicKey;  // DER SubjectPublicKeyInfo
    ~Impl() {
        if (key) BCryptDestroyKey(key);
    }
};

DkimKey::DkimKey(std::unique_ptr<Impl> impl, DkimAlgorithm algorithm)
    : impl_(std::move(impl)), algorithm_(algorithm) {}
DkimKey::DkimKey(DkimKey&&) noexcept = default;
DkimKey& DkimKey::operator=(DkimKey&&) noexcept = default;
DkimKey::~DkimKey() = default;

DkimKey DkimKey::FromPem(std::string_view pem, const std::string& file) {
    const std::string noKey = file + " holds no unencrypted private key in PEM form";
    // RFC 7468: the label tells PKCS#8 from PKCS#1; an encrypted key has
    // its own label or a Proc-Type header.
    bool pkcs8 = true;
    std::string_view label = "-----BEGIN PRIVATE KEY-----";
    auto begin = pem.find(label);
    if (begin == std::string_view::npos) {
        label = "-----BEGIN RSA PRIVATE KEY-----";
        begin = pem.find(label);
        pkcs8 = false;
    }
    if (begin == std::string_view::npos) Unusable(noKey);
    const auto body = begin + label.size();
    const auto end = pem.find("-----END", body);
    if (end == std::string_view::npos || pem.substr(body, end - body).find(':') != std::string_view::npos)
        Unusable(noKey);
    Wiped der{Base64Decode(pem.substr(body, end - body))};
    std::string_view key = der.bytes;
    if (pkcs8) {
        // RFC 5208 5: version, algorithm, and the key as an octet string.
        auto info = Next(key);
        std::string_view in = info ? info->contents : std::string_view();
        const auto version = Next(in);
        auto algorithm = Next(in);
        const auto octets = Next(in);
        if (!info || info->tag != 0x30 || !version || !algorithm || algorithm->tag != 0x30 || !octets ||
            octets->tag != 0x04)
            Unusable(noKey);
        const auto oid = Next(algorithm->contents);
        if (oid && oid->contents == kEd25519)
            Unusable("the Ed25519 key in " + file + " cannot be used: this build signs with RSA keys only");
        if (!oid || oid->contents != kRsaEncryption) Unusable("the key in " + file + " is neither RSA nor Ed25519");
        key = octets->contents;
    }
    const std::optional<RsaParts> rsa = ReadRsaPrivateKey(key);
    if (!rsa) Unusable(noKey);
    const std::size_t bits = BitLength(rsa->n);
    if (bits < kShortestRsaKey)
        Unusable("the RSA key in " + file + " has " + std::to_string(bits) + " bits; at least " +
                 std::to_string(kShortestRsaKey) + " are needed");

    // BCRYPT_RSAPRIVATE_BLOB: the header, then e, n, p and q, big-endian.
    BCRYPT_RSAKEY_BLOB header{};
    header.Magic = BCRYPT_RSAPRIVATE_MAGIC;
    header.BitLength = static_cast<ULONG>(bits);
    header.cbPublicExp = static_cast<ULONG>(rsa->e.size());
    header.cbModulus = static_cast<ULONG>(rsa->n.size());
    header.cbPrime1 = static_cast<ULONG>(rsa->p.size());
    header.cbPrime2 = static_cast<ULONG>(rsa->q.size());
    Wiped blob{std::string(reinterpret_cast<const char*>(&header), sizeof header)};
    for (const std::string_view part : {rsa->e, rsa->n, rsa->p, rsa->q}) blob.bytes += part;
    auto impl = std::make_unique<Impl>();
    if (!Succeeded(BCryptImportKeyPair(impl->algorithm.handle, nullptr, BCRYPT_RSAPRIVATE_BLOB, &impl->key,
                                       reinterpret_cast<PUCHAR>(blob.bytes.data()), static_cast<ULONG>(blob.bytes.size()),
                                       0)))
        Unusable("the RSA key in " + file + " is not accepted by the system's cryptography");
    // RFC 5280 4.1.1.2 / RFC 8017 A.1.1: the public key as
    // SubjectPublicKeyInfo, the form "p=" of a DKIM record carries.
    const std::string algorithmId = DerElement(0x30, DerElement(0x06, kRsaEncryption) + std::string("\x05\x00", 2));
    const std::string rsaPublic = DerElement(0x30, DerInteger(rsa->n) + DerInteger(rsa->e));
    impl->publicKey = DerElement(0x30, algorithmId + DerElement(0x03, std::string(1, '\0') + rsaPublic));
    return DkimKey(std::move(impl), DkimAlgorithm::RsaSha256);
}

std::string DkimKey::Sign(std::string_view data) const {
    Sha256 hash;
    hash.Update(data);
    Sha256Digest digest = hash.Peek();
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    ULONG size = 0;
    if (!Succeeded(BCryptSignHash(impl_->key, &padding, digest.data(), static_cast<ULONG>(digest.size()), nullptr, 0,
                                  &size, BCRYPT_PAD_PKCS1)))
        raise(Err::InternalError, "DKIM signing failed");
    std::string signature(size, '\0');
    if (!Succeeded(BCryptSignHash(impl_->key, &padding, digest.data(), static_cast<ULONG>(digest.size()),
                                  reinterpret_cast<PUCHAR>(signature.data()), size, &size, BCRYPT_PAD_PKCS1)))
        raise(Err::InternalError, "DKIM signing failed");
    signature.resize(size);
    return signature;
}

std::string DkimKey::PublicKey() const { return impl_->publicKey; }

}  // namespace quillpost
