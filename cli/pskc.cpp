/*
 * Reads a PSKC key container held in memory into PskcKey records. read_pskc parses the XML with
 * libxml2, with a SAX hook that stops the parse at any document type declaration. It then builds a
 * Container over the root, whose prepare must succeed before value is called: prepare sets up the
 * encryption key (pre-shared or PBKDF2-derived), the MAC digest and the decrypted MAC key. Each
 * KeyPackage then yields one PskcKey. Its secret and counter come through Container::value, which
 * checks any HMAC over the cipher text and then decrypts in CBC mode. A key that cannot be used
 * gets a problem text instead of failing the whole read.
 */
#include "pskc.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decimal.h"
#include "printable.h"

namespace karvex_cli {

using karvex_store::printable;

namespace {

// Namespace URIs that prefix the short algorithm names in Algorithm attributes; the matches below
// compare whole strings, so a URI written any other way is unknown.
constexpr const char* kXmlEnc = "http://www.w3.org/2001/04/xmlenc#";
constexpr const char* kDsig = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kDsigMore = "http://www.w3.org/2001/04/xmldsig-more#";

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// Compares the local name only, ignoring the namespace, so prefixed and unprefixed elements match
// alike; a null node never matches.
bool named(const xmlNode* n, const char* local) {
    return n != nullptr && n->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}

// Returns the first element child with that name, or null; a null parent gives null, so lookups
// can be chained without checks.
const xmlNode* child(const xmlNode* n, const char* local) {
    if (n == nullptr) return nullptr;
    for (const xmlNode* c = n->children; c != nullptr; c = c->next)
        if (named(c, local)) return c;
    return nullptr;
}

// Null-safe first child, so a loop over an absent element runs zero times.
const xmlNode* children(const xmlNode* n) {
    return n != nullptr ? n->children : nullptr;
}

// A path of child element names, each the first of its name.
const xmlNode* path(const xmlNode* n, std::initializer_list<const char*> names) {
    // Once one step finds nothing, child returns null for every later step, so a broken path ends
    // in null.
    for (const char* name : names) n = child(n, name);
    return n;
}

// Null or absent text reads as "".
std::string text_of(const xmlNode* n) {
    if (n == nullptr) return "";
    // The content is the concatenated text of all descendants, not just direct text.
    xmlChar* content = xmlNodeGetContent(n);
    std::string s = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    // Trims ASCII whitespace at both ends: "\n  MTIz \n" gives "MTIz". All-whitespace content
    // gives "".
    const size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// An absent attribute and an empty one both read as "", so callers cannot tell them apart.
std::string attribute(const xmlNode* n, const char* name) {
    if (n == nullptr) return "";
    xmlChar* value = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    std::string s = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return s;
}

// Strict Base64: the alphabet only, '=' only as the last one or two
// characters of a whole number of quads. A '=' inside would let OpenSSL
// decode the pieces around it into a seed the file never held.
bool base64(const std::string& text, std::vector<uint8_t>* out) {
    std::string clean;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
    // Runs after whitespace is stripped, so line-wrapped values decode; empty text fails here.
    if (clean.empty() || clean.size() % 4 != 0) return false;
    size_t pads = 0;
    while (pads < 2 && clean[clean.size() - 1 - pads] == '=') ++pads;
    for (size_t i = 0; i < clean.size() - pads; ++i) {
        const char c = clean[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '+' && c != '/') return false;
    }
    // EVP_DecodeBlock writes three bytes per quad, padded quads included.
    out->assign(clean.size() / 4 * 3, 0);
    const int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0) return false;
    // The padding positions decode as zero bytes, so they are cut off: "QQ==" decodes to 3 bytes,
    // pads is 2, and 1 byte remains.
    out->resize(static_cast<size_t>(n) - pads);
    return true;
}

// Only CBC modes are known; an unknown or empty name gives null, which decrypt treats as failure.
const EVP_CIPHER* cbc_cipher(const std::string& algorithm) {
    const std::string enc = kXmlEnc;
    if (algorithm == enc + "aes128-cbc") return EVP_aes_128_cbc();
    if (algorithm == enc + "aes192-cbc") return EVP_aes_192_cbc();
    if (algorithm == enc + "aes256-cbc") return EVP_aes_256_cbc();
    if (algorithm == enc + "tripledes-cbc") return EVP_des_ede3_cbc();
    return nullptr;
}

// The two known digests sit under different namespaces.
const EVP_MD* mac_digest(const std::string& algorithm) {
    if (algorithm == std::string(kDsig) + "hmac-sha1") return EVP_sha1();
    if (algorithm == std::string(kDsigMore) + "hmac-sha256") return EVP_sha256();
    return nullptr;
}

// Holds what prepare works out once per file. value reads key_, digest_ and mac_key_, so it needs
// a successful prepare first. secrets_ is a reference, so the PskcSecrets must outlive the
// Container.
class Container {
  public:
    Container(const xmlNode* root, const PskcSecrets& secrets) : root_(root), secrets_(secrets) {}

    // Sets up the encryption key and MAC key; false with *error.
    bool prepare(std::string* error) {
        // Without EncryptionKey, key_ stays empty and only plain values can be read.
        const xmlNode* encryption = child(root_, "EncryptionKey");
        if (encryption != nullptr) {
            // A DerivedKey takes precedence over any pre-shared key given on the command line.
            if (const xmlNode* derived = child(encryption, "DerivedKey")) {
                if (!derive(derived, error)) return false;
            } else if (secrets_.key) {
                key_ = *secrets_.key;
            } else {
                *error = "the keys are encrypted under a pre-shared key (" +
                         printable(text_of(child(encryption, "KeyName"))) +
                         "): give it with --pskc-key-file";
                return false;
            }
        }
        // Without MACMethod, digest_ stays null, and any ValueMAC later fails in value.
        if (const xmlNode* method = child(root_, "MACMethod")) {
            digest_ = mac_digest(attribute(method, "Algorithm"));
            if (digest_ == nullptr) {
                *error = "unknown MAC algorithm " + printable(attribute(method, "Algorithm"));
                return false;
            }
            if (const xmlNode* mac_key = child(method, "MACKey")) {
                // The MAC key is decrypted under key_. If key_ is empty, decrypt fails on the key
                // length check, which is reported as a wrong key.
                if (!decrypt(mac_key, &mac_key_)) {
                    *error = "the MAC key does not decrypt: wrong key or password";
                    return false;
                }
            }
        }
        return true;
    }

    // The secret of a Data child: plain or encrypted (with its MAC
    // checked). Empty with *problem on failure.
    std::vector<uint8_t> value(const xmlNode* item, std::string* problem) {
        std::vector<uint8_t> out;
        // A PlainValue takes precedence over an EncryptedValue in the same item.
        if (const xmlNode* plain = child(item, "PlainValue")) {
            if (!base64(text_of(plain), &out)) *problem = "a plain value is not Base64";
            return out;
        }
        const xmlNode* encrypted = child(item, "EncryptedValue");
        if (encrypted == nullptr) {
            *problem = "no value";
            return out;
        }
        if (key_.empty()) {
            *problem = "an encrypted value, but the file names no encryption key";
            return out;
        }
        std::vector<uint8_t> cipher;
        // Decoded here only as the MAC's input; decrypt decodes the same text again on its own.
        base64(text_of(path(encrypted, {"CipherData", "CipherValue"})), &cipher);
        // The check runs only when the item carries a ValueMAC. The HMAC covers the decoded bytes,
        // IV included.
        if (const xmlNode* mac = child(item, "ValueMAC")) {
            std::vector<uint8_t> expected, actual(EVP_MAX_MD_SIZE);
            unsigned int length = 0;
            base64(text_of(mac), &expected);
            // Lengths are compared before the constant-time CRYPTO_memcmp. HMAC-SHA1 gives 20
            // bytes, so a 32-byte expected MAC fails on length alone.
            if (digest_ == nullptr || mac_key_.empty() ||
                HMAC(digest_, mac_key_.data(), static_cast<int>(mac_key_.size()), cipher.data(),
                     cipher.size(), actual.data(), &length) == nullptr ||
                length != expected.size() ||
                CRYPTO_memcmp(actual.data(), expected.data(), length) != 0) {
                *problem = "the value's MAC does not match (wrong key, or an altered file)";
                return out;
            }
        }
        if (!decrypt(encrypted, &out))
            *problem = "the value does not decrypt: wrong key or password";
        return out;
    }

  private:
    bool derive(const xmlNode* derived, std::string* error) {
        if (!secrets_.password) {
            *error = "the keys are encrypted under a password: give it with --pskc-password-file";
            return false;
        }
        // Only PBKDF2 with an explicit Specified salt is accepted; any other derivation or a salt
        // that is not Base64 fails.
        const xmlNode* params = path(derived, {"KeyDerivationMethod", "PBKDF2-params"});
        std::vector<uint8_t> salt;
        if (params == nullptr || !base64(text_of(path(params, {"Salt", "Specified"})), &salt)) {
            *error = "the key derivation is not PBKDF2 with a given salt";
            return false;
        }
        const auto iterations = parse_decimal(text_of(child(params, "IterationCount")));
        const std::string length_text = text_of(child(params, "KeyLength"));
        // A missing KeyLength means 16 bytes. decrypt later requires the length to match the
        // cipher, for example 16 for aes128-cbc.
        const auto length =
            length_text.empty() ? std::optional<int64_t>(16) : parse_decimal(length_text);
        // The cap bounds the work a file can demand of PKCS5_PBKDF2_HMAC.
        if (!iterations || *iterations < 1 || *iterations > kPbkdf2IterationsMax) {
            *error = "the PBKDF2 iteration count must be 1 to " +
                     std::to_string(kPbkdf2IterationsMax) + ", this file asks for " +
                     printable(text_of(child(params, "IterationCount")).substr(0, 40));
            return false;
        }
        const std::string prf = attribute(child(params, "PRF"), "Algorithm");
        // Chosen by substring, in order: absent or containing "sha1" gives SHA-1, else "sha256"
        // gives SHA-256, else null.
        const EVP_MD* md = prf.empty() || prf.find("sha1") != std::string::npos ? EVP_sha1()
                           : prf.find("sha256") != std::string::npos            ? EVP_sha256()
                                                                                : nullptr;
        if (!length || *length < 1 || *length > 64 || md == nullptr) {
            *error = "unsupported PBKDF2 parameters (key length 1 to 64, PRF HMAC-SHA1 or -SHA256)";
            return false;
        }
        // key_ is sized before the call, which writes exactly *length bytes into it.
        key_.assign(static_cast<size_t>(*length), 0);
        return PKCS5_PBKDF2_HMAC(secrets_.password->data(),
                                 static_cast<int>(secrets_.password->size()), salt.data(),
                                 static_cast<int>(salt.size()), static_cast<int>(*iterations), md,
                                 static_cast<int>(*length), key_.data()) == 1;
    }

    // An element holding xenc:EncryptionMethod and xenc:CipherData.
    bool decrypt(const xmlNode* holder, std::vector<uint8_t>* out) const {
        // holder is either an EncryptedValue or a MACKey; both carry EncryptionMethod and
        // CipherData.
        const EVP_CIPHER* cipher =
            cbc_cipher(attribute(child(holder, "EncryptionMethod"), "Algorithm"));
        std::vector<uint8_t> data;
        // The key must match the cipher's key length exactly: 16, 24 or 32 bytes for AES, 24 for
        // triple DES.
        if (cipher == nullptr ||
            key_.size() != static_cast<size_t>(EVP_CIPHER_key_length(cipher)) ||
            !base64(text_of(path(holder, {"CipherData", "CipherValue"})), &data))
            return false;
        const auto iv_length = static_cast<size_t>(EVP_CIPHER_iv_length(cipher));
        // The first iv_length bytes are the IV (16 for AES, 8 for triple DES), so at least one
        // more byte of cipher text must follow.
        if (data.size() <= iv_length) return false;
        // CBC decryption never yields more than its input, so the whole data size is enough room.
        out->assign(data.size(), 0);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0, tail = 0;
        // The IV is read from the start of data. DecryptFinal checks the padding, which is where a
        // wrong key usually shows.
        const bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, key_.data(), data.data()) == 1 &&
                        EVP_DecryptUpdate(ctx, out->data(), &n, data.data() + iv_length,
                                          static_cast<int>(data.size() - iv_length)) == 1 &&
                        EVP_DecryptFinal_ex(ctx, out->data() + n, &tail) == 1;
        EVP_CIPHER_CTX_free(ctx);
        // Trimmed to the real plaintext length, or emptied on failure.
        out->resize(ok ? static_cast<size_t>(n + tail) : 0);
        return ok;
    }

    const xmlNode* root_;
    const PskcSecrets& secrets_;
    std::vector<uint8_t> key_, mac_key_;
    // Stays null until prepare finds a MACMethod.
    const EVP_MD* digest_ = nullptr;
};

// Stops the parse at a document type declaration, before its internal
// subset (where entities are declared) is read.
void refuse_doctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    // The context is the parser; its _private points at read_pskc's doctype flag.
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    *static_cast<bool*>(parser->_private) = true;
    // The parse may still hand back a partial document, so read_pskc checks the flag before the
    // document.
    xmlStopParser(parser);
}

// The key's problem with an element the token cannot keep, or "".
std::string unkept_elements(const xmlNode* key) {
    // A missing AlgorithmParameters makes every lookup below null and every attribute "", so those
    // checks pass.
    const xmlNode* parameters = child(key, "AlgorithmParameters");
    if (child(parameters, "ChallengeFormat") != nullptr)
        return "a challenge-response key (ChallengeFormat) is not a one-time-password token";
    const xmlNode* response = child(parameters, "ResponseFormat");
    const std::string encoding = attribute(response, "Encoding");
    // An absent Encoding is taken as decimal.
    if (!encoding.empty() && encoding != "DECIMAL")
        return "response encoding " + printable(encoding) + " (only DECIMAL)";
    const std::string check = attribute(response, "CheckDigits");
    if (check == "true" || check == "1") return "a response with a check digit";
    // Secret, Counter and TimeInterval are read by read_pskc. Time and TimeDrift pass only as
    // all-zero plain values such as "0" or "000"; an encrypted one has no plain text and is
    // refused.
    for (const xmlNode* c = children(child(key, "Data")); c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const std::string name = reinterpret_cast<const char*>(c->name);
        if (name == "Secret" || name == "Counter" || name == "TimeInterval") continue;
        // A start time or drift of zero is what every token here has.
        const std::string plain = text_of(child(c, "PlainValue"));
        if ((name == "Time" || name == "TimeDrift") && !plain.empty() &&
            plain.find_first_not_of('0') == std::string::npos)
            continue;
        return "Data/" + printable(name) + " is not something a token here can keep";
    }
    // Only KeyUsage with the text OTP passes; any other Policy child is refused, and the first
    // problem found is returned.
    for (const xmlNode* c = children(child(key, "Policy")); c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const std::string name = reinterpret_cast<const char*>(c->name);
        if (name == "KeyUsage" && text_of(c) == "OTP") continue;
        return "policy " + printable(name) + " cannot be kept (only KeyUsage OTP)";
    }
    return "";
}

}  // namespace

bool read_pskc(const std::string& xml, const PskcSecrets& secrets, std::vector<PskcKey>* keys,
               std::string* error) {
    // No network, no entities, no document type, libxml2's own limits on
    // names and text (XML_PARSE_HUGE stays off).
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(),
                                                                        &xmlFreeParserCtxt);
    // xmlCtxtReadMemory takes an int length, so larger input is refused before the cast.
    if (!parser || xml.size() > static_cast<size_t>(INT_MAX)) {
        *error = "the PSKC file cannot be parsed";
        return false;
    }
    bool doctype = false;
    parser->_private = &doctype;
    // Replaces the internalSubset callback in this context's SAX handler only.
    parser->sax->internalSubset = refuse_doctype;
    // XML_PARSE_NOENT is not given, so entities are not substituted; parse errors are silenced
    // rather than printed.
    Doc doc(xmlCtxtReadMemory(parser.get(), xml.data(), static_cast<int>(xml.size()), "pskc.xml",
                              nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
            &xmlFreeDoc);
    if (doctype) {
        *error =
            "the file declares a document type (<!DOCTYPE>): a PSKC file has none, and its "
            "entities are not read";
        return false;
    }
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!named(root, "KeyContainer")) {
        *error = doc ? "not a PSKC file (no KeyContainer)" : "not well-formed XML";
        return false;
    }
    Container container(root, secrets);
    if (!container.prepare(error)) return false;
    size_t index = 0;
    // Only direct KeyPackage children count, and index numbers them from 1.
    for (const xmlNode* package = root->children; package != nullptr; package = package->next) {
        if (!named(package, "KeyPackage")) continue;
        // The Key may be absent; every helper is null-safe, so such a package gets an
        // empty-algorithm problem.
        const xmlNode* key = child(package, "Key");
        PskcKey k;
        k.index = ++index;
        k.serial = text_of(path(package, {"DeviceInfo", "SerialNo"}));
        if (k.serial.empty()) k.serial = attribute(key, "Id");
        const std::string algorithm = attribute(key, "Algorithm");
        // The algorithm is judged by its suffix, for example a URI ending in ":hotp" or ":totp".
        if (algorithm.size() >= 5 && algorithm.compare(algorithm.size() - 5, 5, ":totp") == 0)
            k.time_based = true;
        else if (!(algorithm.size() >= 5 &&
                   algorithm.compare(algorithm.size() - 5, 5, ":hotp") == 0))
            k.problem = "algorithm " + printable(algorithm) + " is neither HOTP nor TOTP";
        // The first problem found wins; each later check sets problem only while it is still
        // empty.
        if (k.problem.empty()) k.problem = unkept_elements(key);
        k.suite = text_of(path(key, {"AlgorithmParameters", "Suite"}));
        const std::string length =
            attribute(path(key, {"AlgorithmParameters", "ResponseFormat"}), "Length");
        // An absent Length keeps the default of 6; the range is left to the importer.
        const auto digits = length.empty() ? std::optional<int64_t>(k.digits) : parse_decimal(length);
        if (digits) k.digits = *digits;
        if (!digits && k.problem.empty()) k.problem = "response length is not a number";
        const xmlNode* data = child(key, "Data");
        // The secret is decrypted only for a key with no problem so far.
        if (k.problem.empty()) k.secret = container.value(child(data, "Secret"), &k.problem);
        if (const xmlNode* counter = child(data, "Counter")) {
            if (const xmlNode* plain = child(counter, "PlainValue")) {
                const auto counter = parse_decimal(text_of(plain));
                // -1 marks a counter that could not be read.
                k.counter = counter.value_or(-1);
                if (!counter && k.problem.empty()) k.problem = "the counter is not a number";
            } else {
                std::string problem;
                // An encrypted counter is big-endian bytes: 00 00 00 00 00 00 01 00 gives 256.
                const auto bytes = container.value(counter, &problem);  // big-endian
                uint64_t value = 0;
                for (uint8_t b : bytes) value = value << 8 | b;
                // More than 8 bytes, or 8 with the top bit set, does not fit in int64_t.
                if (bytes.size() > 8 || value > INT64_MAX) problem = "the counter is too large";
                k.counter = problem.empty() ? static_cast<int64_t>(value) : -1;
                if (!problem.empty() && k.problem.empty()) k.problem = "counter: " + problem;
            }
        }
        if (const xmlNode* interval = child(data, "TimeInterval")) {
            const auto step = parse_decimal(text_of(child(interval, "PlainValue")));
            // An absent TimeInterval keeps the default of 30; one that is not a number gives -1.
            k.time_interval = step.value_or(-1);
            if (!step && k.problem.empty()) k.problem = "the time interval is not a number";
        }
        keys->push_back(std::move(k));
    }
    // Keys that carry a problem still count here; only a container with no KeyPackage at all
    // fails.
    if (keys->empty()) {
        *error = "the PSKC file holds no keys";
        return false;
    }
    return true;
}

}  // namespace karvex_cli
