#include "Trelvo/ProtectedText.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/tools_src/FileUtils.h"

namespace {

constexpr const char* kPrefix = kProtectedTextMark;
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

bool ReadAll(int fd, unsigned char* dst, int n) {
    int got = 0;
    while (got < n) {
        ssize_t r = read(fd, dst + got, static_cast<size_t>(n - got));
        if (r <= 0) return false;
        got += static_cast<int>(r);
    }
    return true;
}

// Reads the key of this user at an open descriptor. A key another user made is known to them, and so
// is a file of this user's they named as the key (their link to it, a second name of it).
bool ReadOwnKey(int fd, unsigned char key[kKeySize]) {
    struct stat info {};
    const bool ok =
        fstat(fd, &info) == 0 && info.st_uid == geteuid() && info.st_nlink == 1 && ReadAll(fd, key, kKeySize);
    close(fd);
    return ok;
}

// The user's key, made on first use; false with `why` said. Not where another user chose the key
// (their folder, link or file: the owner rule of the program's own files).
bool UserKey(unsigned char key[kKeySize], std::string* why) {
    const std::string folder = UserKeyFolder();
    if (folder.empty()) {
        *why = "there is no folder for the key (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    const std::string path = folder + "/user.key";
    const auto refused = [&](const char* reason) {
        TellOwnFileRefusal(path.c_str(), reason);
        *why = "the key " + path + " " + reason;
        return false;
    };
    if (const char* reason = OwnFileRefusal(path.c_str())) return refused(reason);
    // A folder an older version made as the umask said (0777) loses others' write access at each use,
    // not only when a key is made in it: they could swap the key for one they know.
    if (DirectoryExists(folder.c_str())) CreateOwnFolder(path.c_str());
    // Others who could read the key could open every password; its group and others lose all access.
    const char* unreachable = nullptr;
    int fd = OpenOwnFileForReading(path.c_str(), &unreachable, true);
    if (fd >= 0) return ReadOwnKey(fd, key) || refused("is not this user's key of 32 bytes");
    if (errno != ENOENT) {
        // What the opener refused it told, with the owner and what mends it.
        *why = "the key " + path + " " +
               (unreachable ? unreachable : "cannot be read: " + std::string(std::strerror(errno)));
        return false;
    }
    if (!CreateOwnFolder(path.c_str())) {
        const char* reason = OwnFileRefusal(path.c_str());
        *why = "the key folder " + folder + " cannot be made: " + (reason ? reason : std::strerror(errno));
        return false;
    }
    if (const char* reason = OwnFileRefusal(path.c_str())) return refused(reason);
    if (RAND_bytes(key, kKeySize) != 1) {
        *why = "no random key could be made";
        return false;
    }
    fd = OpenOwnFileForWriting(path.c_str(), true);
    if (fd < 0) {
        // Another process made it first: use that one.
        fd = OpenOwnFileForReading(path.c_str(), nullptr, true);
        if (fd >= 0 && ReadOwnKey(fd, key)) return true;
        *why = "the key " + path + " cannot be made: " + std::strerror(errno);
        return false;
    }
    const bool ok = write(fd, key, kKeySize) == kKeySize;
    close(fd);
    if (!ok) *why = "the key " + path + " cannot be written";
    return ok;
}

std::string Base64(const std::vector<unsigned char>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool FromBase64(const char* text, std::vector<unsigned char>* out) {
    size_t length = std::strlen(text);
    if (length == 0 || length % 4 != 0 || length > 4096) return false;
    out->assign(3 * length / 4, 0);
    int n =
        EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(text), static_cast<int>(length));
    if (n < 0) return false;
    size_t padding = (text[length - 1] == '=') + (text[length - 2] == '=');
    out->resize(static_cast<size_t>(n) - padding);
    return true;
}

}  // namespace

std::string UserKeyProblem() {
    unsigned char key[kKeySize];
    std::string why;
    const bool usable = UserKey(key, &why);
    OPENSSL_cleanse(key, sizeof key);
    return usable ? "" : why;
}

std::string UserKeyFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/trelvo";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/trelvo";
    return "";
}

bool ProtectText(const char* plain, std::string* out, std::string* why) {
    out->clear();
    unsigned char key[kKeySize];
    std::string failure;
    if (!UserKey(key, &failure)) {
        if (why) *why = failure;
        return false;
    }
    size_t length = plain ? std::strlen(plain) : 0;
    std::vector<unsigned char> sealed(kNonceSize + kTagSize + length);
    if (RAND_bytes(sealed.data(), kNonceSize) != 1) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, sealed.data()) == 1 &&
              EVP_EncryptUpdate(ctx, sealed.data() + kNonceSize + kTagSize, &n,
                                reinterpret_cast<const unsigned char*>(plain ? plain : ""),
                                static_cast<int>(length)) == 1 &&
              EVP_EncryptFinal_ex(ctx, sealed.data() + kNonceSize + kTagSize + n, &n) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, sealed.data() + kNonceSize) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return false;
    *out = kPrefix + Base64(sealed);
    return true;
}

bool IsDamagedProtectedText(const char* bytes, size_t size) {
    const size_t prefix = std::strlen(kPrefix);
    if (!bytes || size <= prefix) return false;
    int changed = 0;
    for (size_t i = 0; i < prefix; ++i) changed += bytes[i] != kPrefix[i];
    if (changed != 1) return false;
    const std::string rest(bytes + prefix, strnlen(bytes + prefix, size - prefix));
    std::vector<unsigned char> sealed;
    return FromBase64(rest.c_str(), &sealed) && sealed.size() >= kNonceSize + kTagSize;
}

std::string UnprotectText(const char* stored, bool* unopened) {
    if (unopened) *unopened = false;
    if (!stored) return "";
    if (std::strncmp(stored, kPrefix, std::strlen(kPrefix)) != 0) return stored;
    if (unopened) *unopened = true;
    std::vector<unsigned char> sealed;
    unsigned char key[kKeySize];
    std::string noKey;  // told by the opener where another user chose the key; else no key, no text
    if (!FromBase64(stored + std::strlen(kPrefix), &sealed) || sealed.size() < kNonceSize + kTagSize ||
        !UserKey(key, &noKey))
        return "";
    std::vector<unsigned char> plain(sealed.size() - kNonceSize - kTagSize + 1, 0);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, total = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, sealed.data()) == 1 &&
              EVP_DecryptUpdate(ctx, plain.data(), &n, sealed.data() + kNonceSize + kTagSize,
                                static_cast<int>(plain.size() - 1)) == 1;
    total = n;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, sealed.data() + kNonceSize) == 1 &&
         EVP_DecryptFinal_ex(ctx, plain.data() + total, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return "";
    if (unopened) *unopened = false;
    return std::string(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(total));
}
