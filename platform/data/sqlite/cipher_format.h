#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The SQLCipher file format, generations 1 to 4: key derivation, the page check and page encryption. No
// engine calls here; the VFS in cipher_vfs.h puts this under a connection. Failures throw EDatabaseError.
namespace sqlite::cipher {

inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kIvSize = 16;

struct Generation {
    enum class Hash { Sha1, Sha512 };

    int number;
    std::size_t pageSize;
    int kdfIterations;
    Hash hash;
    bool pageCheck;

    // Bytes at the end of each page: the IV, then the check value, padded to the cipher's block.
    std::size_t Reserve() const;
};

// Generations 4, 3, 2, 1: the order a file is tried in.
std::span<const Generation> StandardGenerations();
// The standard generation of that number. Throws EDatabaseError for a number that names none.
const Generation &StandardGeneration(int number);

// How many bytes from the start of a file Unlock needs: two pages of the largest page size.
std::size_t FileStartSize(std::span<const Generation> generations);

// The keys of one file; wiped when destroyed.
class FileKeys {
public:
    FileKeys(FileKeys &&other) noexcept;
    FileKeys &operator=(FileKeys &&other) noexcept;
    FileKeys(const FileKeys &) = delete;
    FileKeys &operator=(const FileKeys &) = delete;
    ~FileKeys();

    const Generation &GetGeneration() const noexcept { return generation_; }
    std::span<const std::uint8_t, kKeySize> EncryptionKey() const noexcept { return encryptionKey_; }
    std::span<const std::uint8_t, kKeySize> CheckKey() const noexcept { return checkKey_; }

private:
    friend FileKeys DeriveKeys(std::string_view, std::span<const std::uint8_t, kSaltSize>,
                               const Generation &);
    // Zero keys, until derived.
    explicit FileKeys(const Generation &generation) : generation_(generation) {}
    // The same keys under another generation that shares their derivation.
    FileKeys(const Generation &generation, const FileKeys &sameDerivation);
    friend FileKeys Unlock(std::span<const std::uint8_t>, std::string_view, std::span<const Generation>);
    // Null when `stop` was set before the derivation finished.
    static std::optional<FileKeys> Derive(std::string_view password,
                                          std::span<const std::uint8_t, kSaltSize> salt,
                                          const Generation &generation, const std::atomic<bool> *stop);
    void Wipe() noexcept;

    Generation generation_;
    std::array<std::uint8_t, kKeySize> encryptionKey_{};
    std::array<std::uint8_t, kKeySize> checkKey_{};
};

// Derives the keys of a file with this salt. A password `x'` + 64 hex digits + `'` is the encryption key
// itself (no derivation of it; the check key still is).
FileKeys DeriveKeys(std::string_view password, std::span<const std::uint8_t, kSaltSize> salt,
                    const Generation &generation);

// Finds the generation whose keys verify page 1 of `fileStart` (the file's first bytes, up to two pages of
// the largest page size). Throws EDatabaseError (SQLITE_NOTADB) saying the password is not valid, or that
// page 1 is damaged when page 2 verifies but page 1 does not.
FileKeys Unlock(std::span<const std::uint8_t> fileStart, std::string_view password,
                std::span<const Generation> generations);

// Checks and decrypts one whole page (numbered from 1); false when its check value fails. Both spans hold
// exactly one page; the reserve area of the plain page is zeroed.
bool DecryptPage(const FileKeys &keys, std::uint32_t pageNumber, std::span<const std::uint8_t> cipherPage,
                 std::span<std::uint8_t> plainPage);

// Encrypts a whole plain database image whose page size and reserve bytes are the generation's, under a
// fresh salt and a fresh IV per page. `pagesDone`, when given, hears after each page how many are done.
std::vector<std::uint8_t> EncryptImage(std::span<const std::uint8_t> plainImage, std::string_view password,
                                       const Generation &generation,
                                       const std::function<void(std::size_t)> &pagesDone = {});

} // namespace sqlite::cipher
