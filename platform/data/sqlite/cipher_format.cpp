/*
 * Reads and writes SQLCipher-style encrypted SQLite files. Keys come from a password and the salt
 * at the front of the file, by PBKDF2 over HMAC, or from a raw x'…' key. Pages are decrypted with
 * AES-256-CBC and, where the generation asks for it, checked by an HMAC stored after each page's
 * IV. Unlock derives keys for every distinct (hash, iterations) group on threads of their own and
 * keeps the earliest listed generation whose keys open page 1. DecryptPage then reads the other
 * pages with those FileKeys, and EncryptImage turns a whole plain image into an encrypted one.
 * FileKeys wipes its two keys on destruction and when moved from.
 */
#include "data/sqlite/cipher_format.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

#include "data/database_error.h"
#include "data/files/sqlite_header.h"

namespace sqlite::cipher {

namespace {

// The largest HMAC output, SHA-512's 64 bytes; it sizes every check buffer here and the PBKDF2
// work buffers, since no digest used is longer.
constexpr std::size_t kMaxCheckSize = 64;

// Unlock prefers the earlier of two generations that both open a file, and StandardGenerations
// hands out this array as it stands, so the order here is the order of preference.
constexpr Generation kStandard[] = {
    {4, 4096, 256000, Generation::Hash::Sha512, true},
    {3, 1024, 64000, Generation::Hash::Sha1, true},
    {2, 1024, 4000, Generation::Hash::Sha1, true},
    {1, 1024, 4000, Generation::Hash::Sha1, false},
};

// Any hash other than Sha1 is taken as SHA-512; DigestName and CheckSize follow the same rule.
const EVP_MD *Digest(Generation::Hash hash) {
    return hash == Generation::Hash::Sha1 ? EVP_sha1() : EVP_sha512();
}

const char *DigestName(Generation::Hash hash) { return hash == Generation::Hash::Sha1 ? "SHA1" : "SHA512"; }

// The HMAC length for each digest; ComputeCheck fails a MAC of any other length, and CheckMatches
// compares only this many bytes.
std::size_t CheckSize(Generation::Hash hash) { return hash == Generation::Hash::Sha1 ? 20 : 64; }

// Carries SQLITE_ERROR, unlike Unlock's wrong-password error, which carries SQLITE_NOTADB.
[[noreturn]] void Fail(const std::string &what) {
    throw EDatabaseError("Cannot use the encrypted database: " + what, SQLITE_ERROR);
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
struct MacFree {
    void operator()(EVP_MAC *mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
    void operator()(EVP_MAC_CTX *context) const { EVP_MAC_CTX_free(context); }
};

// Fetched once: a fetch per page would cost more than the page's MAC.
EVP_MAC *Hmac() {
    // A function-local static is set up once, even across Unlock's threads. A failed fetch stays
    // null, and ComputeCheck then fails every page.
    static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    return mac.get();
}

// Where the encrypted bytes of a page lie: page 1 keeps its salt in front.
struct PageLayout {
    std::size_t begin;
    std::size_t end; // the IV starts here
};

// Example, with a 16-byte IV as AES-CBC takes: a 4096-byte SHA-512 page reserves 80 bytes, so the
// ciphertext ends and the IV starts at 4016. On page 1 it starts after the salt.
PageLayout LayoutOf(const Generation &generation, std::uint32_t pageNumber) {
    return {pageNumber == 1 ? kSaltSize : 0, generation.pageSize - generation.Reserve()};
}

// HMAC(check key, ciphertext || IV || page number, little-endian); false when the library fails.
bool ComputeCheck(const FileKeys &keys, std::uint32_t pageNumber, std::span<const std::uint8_t> page,
                  std::uint8_t (&check)[kMaxCheckSize]) {
    const Generation &generation = keys.GetGeneration();
    const PageLayout layout = LayoutOf(generation, pageNumber);
    // The page number goes in little-endian whatever the host's byte order.
    const std::uint8_t number[4] = {std::uint8_t(pageNumber), std::uint8_t(pageNumber >> 8),
                                    std::uint8_t(pageNumber >> 16), std::uint8_t(pageNumber >> 24)};
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(Hmac() ? EVP_MAC_CTX_new(Hmac()) : nullptr);
    if (!context)
        return false;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(
                               OSSL_MAC_PARAM_DIGEST, const_cast<char *>(DigestName(generation.hash)), 0),
                           OSSL_PARAM_construct_end()};
    // The MAC covers the ciphertext and the IV, from begin to the IV's end. Page 1's salt is left
    // out because begin is past it.
    const std::size_t size = layout.end + kIvSize - layout.begin;
    std::size_t length = 0;
    // The digest is chosen through the parameter, so one fetched HMAC serves both hashes. The
    // check key is kKeySize bytes long.
    if (EVP_MAC_init(context.get(), keys.CheckKey().data(), kKeySize, params) != 1 ||
        EVP_MAC_update(context.get(), page.data() + layout.begin, size) != 1 ||
        EVP_MAC_update(context.get(), number, sizeof number) != 1 ||
        EVP_MAC_final(context.get(), check, &length, sizeof check) != 1)
        return false;
    return length == CheckSize(generation.hash);
}

bool CheckMatches(const FileKeys &keys, std::uint32_t pageNumber, std::span<const std::uint8_t> page) {
    std::uint8_t check[kMaxCheckSize];
    if (!ComputeCheck(keys, pageNumber, page, check))
        return false;
    // The stored check sits right after the IV, at the same offset on every page, page 1 included.
    // Padding after it is never compared. CRYPTO_memcmp takes the same time wherever the bytes
    // differ.
    const std::size_t stored = keys.GetGeneration().pageSize - keys.GetGeneration().Reserve() + kIvSize;
    return CRYPTO_memcmp(check, page.data() + stored, CheckSize(keys.GetGeneration().hash)) == 0;
}

// AES-256-CBC without padding over whole blocks.
bool Crypt(bool encrypt, std::span<const std::uint8_t, kKeySize> key, const std::uint8_t *iv,
           const std::uint8_t *in, std::size_t size, std::uint8_t *out) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context)
        return false;
    const EVP_CIPHER *cipher = EVP_aes_256_cbc();
    int written = 0;
    int last = 0;
    // With padding off, a size that is not whole blocks makes the update or the final step fail,
    // and that gives false. Success also needs every input byte to come out.
    if (EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_CipherUpdate(context.get(), out, &written, in, int(size)) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + written, &last) != 1)
        return false;
    return std::size_t(written + last) == size;
}

bool LaidOutFor(const data::files::SqliteHeader &header, const Generation &generation) {
    // Both the page size and the reserve byte count in the plain header must match the generation.
    return header.PageSize() == generation.pageSize && header.reserve == generation.Reserve();
}

// The page-1 header a generation writes; all a generation without a page check can go by.
bool HeaderFits(std::span<const std::uint8_t> plainPage, const Generation &generation) {
    // A wrong key decrypts to noise, which seldom parses as a header whose layout and payload
    // fractions all fit. This is the only evidence of a right key when there is no MAC.
    const auto header = data::files::ReadSqliteHeader(plainPage);
    return header && LaidOutFor(*header, generation) && header->StandardPayloadFractions();
}

bool Page1Opens(const FileKeys &keys, std::span<const std::uint8_t> fileStart) {
    const Generation &generation = keys.GetGeneration();
    // A file start shorter than one page cannot prove anything, so the generation does not open
    // it.
    if (fileStart.size() < generation.pageSize)
        return false;
    const auto page = fileStart.first(generation.pageSize);
    // With a page check, the MAC alone settles it; nothing is decrypted.
    if (generation.pageCheck)
        return CheckMatches(keys, 1, page);
    std::vector<std::uint8_t> plain(generation.pageSize);
    // DecryptPage skips the MAC for such a generation, so the header test is what rejects wrong
    // keys.
    return DecryptPage(keys, 1, page, plain) && HeaderFits(plain, generation);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// x'<64 hex digits>': the key itself, as SQLCipher reads it.
bool ParseRawKey(std::string_view password, std::span<std::uint8_t, kKeySize> key) {
    // The length is 2 * kKeySize hex digits plus x, two quotes: 67 characters for a 32-byte key.
    // Any other shape is treated as a password.
    if (password.size() != 2 * kKeySize + 3 || (password[0] != 'x' && password[0] != 'X') ||
        password[1] != '\'' || password.back() != '\'')
        return false;
    for (std::size_t i = 0; i < kKeySize; ++i) {
        const int high = HexDigit(password[2 + 2 * i]);
        const int low = HexDigit(password[3 + 2 * i]);
        // A bad digit wipes what was already written, so a half-parsed key is not left in the
        // FileKeys.
        if (high < 0 || low < 0) {
            OPENSSL_cleanse(key.data(), key.size());
            return false;
        }
        // The first digit of each pair is the high nibble: "a5" gives 0xa5.
        key[i] = std::uint8_t(high << 4 | low);
    }
    return true;
}

// PBKDF2 over HMAC with the two pad states hashed once, as the key derivation of every generation needs.
// Stops early, answering false, once `stop` is set: trying the generations at once must not wait for the
// slowest to finish.
bool Pbkdf2(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt, int iterations,
            const EVP_MD *digest, std::span<std::uint8_t> out, const std::atomic<bool> *stop) {
    using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    const std::size_t block = std::size_t(EVP_MD_get_block_size(digest));
    const std::size_t size = std::size_t(EVP_MD_get_size(digest));
    // Zero-filled because HMAC pads a short key with zeros up to the block size. A hashed key
    // fills only the digest's length and leaves the rest zero.
    std::uint8_t key[128] = {}; // the largest block: SHA-512's
    unsigned length = 0;
    bool ok = true;
    // HMAC hashes a key longer than the block first, here the password.
    if (password.size() > block)
        ok = EVP_Digest(password.data(), password.size(), key, &length, digest, nullptr) == 1;
    else
        std::copy(password.begin(), password.end(), key);
    Context inner(EVP_MD_CTX_new(), EVP_MD_CTX_free), outer(EVP_MD_CTX_new(), EVP_MD_CTX_free),
        work(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::uint8_t pad[128];
    // The inner and outer pad blocks, 0x36 and 0x5c, are hashed once into contexts of their own.
    // Each HMAC below copies those states instead of hashing the pads again, which saves two block
    // compressions a round.
    for (auto [context, mask] : {std::pair{inner.get(), 0x36}, std::pair{outer.get(), 0x5c}}) {
        for (std::size_t i = 0; i < block; ++i)
            pad[i] = std::uint8_t(key[i] ^ mask);
        ok = ok && context && EVP_DigestInit_ex(context, digest, nullptr) == 1 &&
             EVP_DigestUpdate(context, pad, block) == 1;
    }
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
    // A library failure throws; false is kept for a derivation that was stopped.
    if (!ok || !work)
        Fail("the key derivation failed");
    std::uint8_t u[kMaxCheckSize], t[kMaxCheckSize], middle[kMaxCheckSize];
    const auto hmac = [&](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        unsigned n = 0;
        const bool done = EVP_MD_CTX_copy_ex(work.get(), inner.get()) == 1 &&
                          EVP_DigestUpdate(work.get(), a.data(), a.size()) == 1 &&
                          (b.empty() || EVP_DigestUpdate(work.get(), b.data(), b.size()) == 1) &&
                          EVP_DigestFinal_ex(work.get(), middle, &n) == 1 &&
                          EVP_MD_CTX_copy_ex(work.get(), outer.get()) == 1 &&
                          EVP_DigestUpdate(work.get(), middle, size) == 1 &&
                          EVP_DigestFinal_ex(work.get(), u, &n) == 1;
        if (!done)
            Fail("the key derivation failed");
    };
    bool finished = true;
    // PBKDF2 blocks are numbered from 1 in big-endian. A 32-byte key over SHA-1 takes two blocks:
    // 20 bytes, then 12.
    for (std::uint32_t index = 1, written = 0; written < out.size() && finished; ++index) {
        const std::uint8_t big[4] = {std::uint8_t(index >> 24), std::uint8_t(index >> 16),
                                     std::uint8_t(index >> 8), std::uint8_t(index)};
        hmac(salt, big);
        std::copy(u, u + size, t);
        // Each block is U1 XOR U2 XOR … XOR Uc; t accumulates them while u carries the previous U.
        for (int round = 1; round < iterations; ++round) {
            // The flag is read every 1024 rounds, first at round 1024, so a stopped thread ends
            // within that many HMACs. A relaxed load is enough, since the flag orders no other
            // data.
            if (stop && (round & 1023) == 0 && stop->load(std::memory_order_relaxed)) {
                finished = false;
                break;
            }
            hmac(std::span(u, size), {});
            for (std::size_t i = 0; i < size; ++i)
                t[i] ^= u[i];
        }
        const std::size_t take = std::min<std::size_t>(size, out.size() - written);
        std::copy(t, t + take, out.begin() + written);
        written += std::uint32_t(take);
    }
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    OPENSSL_cleanse(middle, sizeof middle);
    // A stopped derivation wipes its partial key, so a false result leaves no key material in
    // `out`.
    if (!finished)
        OPENSSL_cleanse(out.data(), out.size());
    return finished;
}

// Parses into a throwaway buffer and wipes it; only the yes or no is kept.
bool IsRawKey(std::string_view password) {
    std::uint8_t key[kKeySize];
    const bool raw = ParseRawKey(password, key);
    OPENSSL_cleanse(key, sizeof key);
    return raw;
}

} // namespace

std::size_t Generation::Reserve() const {
    // Without a page check, only the IV is reserved. With one, the IV and the MAC are rounded up
    // to whole IV-sized blocks: 16 + 20 = 36 becomes 48 for SHA-1, and 16 + 64 = 80 stays for
    // SHA-512.
    if (!pageCheck)
        return kIvSize;
    const std::size_t used = kIvSize + CheckSize(hash);
    return (used + kIvSize - 1) / kIvSize * kIvSize;
}

std::span<const Generation> StandardGenerations() { return kStandard; }

// An unknown number throws rather than falling back to a default.
const Generation &StandardGeneration(int number) {
    for (const Generation &generation : kStandard)
        if (generation.number == number)
            return generation;
    throw EDatabaseError("there is no SQLCipher file format generation " + std::to_string(number));
}

// Two pages of the largest size, e.g. 8192 for 4096-byte pages. The second page lets Unlock tell a
// damaged page 1 from a wrong password.
std::size_t FileStartSize(std::span<const Generation> generations) {
    std::size_t largest = 0;
    for (const Generation &generation : generations)
        largest = std::max(largest, generation.pageSize);
    return 2 * largest;
}

// Takes keys derived from the same password, salt, hash and rounds, and changes only the
// generation; Unlock uses it for every member of a group.
FileKeys::FileKeys(const Generation &generation, const FileKeys &sameDerivation)
    : generation_(generation), encryptionKey_(sameDerivation.encryptionKey_),
      checkKey_(sameDerivation.checkKey_) {}

// The keys are copied and the source wiped, so only one object holds them.
FileKeys::FileKeys(FileKeys &&other) noexcept
    : generation_(other.generation_), encryptionKey_(other.encryptionKey_), checkKey_(other.checkKey_) {
    other.Wipe();
}

FileKeys &FileKeys::operator=(FileKeys &&other) noexcept {
    if (this != &other) {
        generation_ = other.generation_;
        encryptionKey_ = other.encryptionKey_;
        checkKey_ = other.checkKey_;
        other.Wipe();
    }
    return *this;
}

FileKeys::~FileKeys() { Wipe(); }

void FileKeys::Wipe() noexcept {
    OPENSSL_cleanse(encryptionKey_.data(), encryptionKey_.size());
    OPENSSL_cleanse(checkKey_.data(), checkKey_.size());
}

// A raw x'…' key is used as the encryption key, and PBKDF2 is skipped. Otherwise nullopt comes
// back only when `stop` ended the derivation.
std::optional<FileKeys> FileKeys::Derive(std::string_view password,
                                         std::span<const std::uint8_t, kSaltSize> salt,
                                         const Generation &generation, const std::atomic<bool> *stop) {
    FileKeys keys(generation);
    const EVP_MD *digest = Digest(generation.hash);
    if (!ParseRawKey(password, keys.encryptionKey_) &&
        !Pbkdf2(std::span(reinterpret_cast<const std::uint8_t *>(password.data()), password.size()), salt,
                generation.kdfIterations, digest, keys.encryptionKey_, stop))
        return std::nullopt;
    // Derived even where the generation checks no page, so that one derivation serves its neighbours.
    std::uint8_t checkSalt[kSaltSize];
    for (std::size_t i = 0; i < kSaltSize; ++i)
        checkSalt[i] = salt[i] ^ 0x3a;
    // The check key is PBKDF2 over the encryption key for two rounds, with the salt XORed by 0x3a.
    // With no stop flag it always finishes, so its result needs no test.
    Pbkdf2(keys.encryptionKey_, checkSalt, 2, digest, keys.checkKey_, nullptr);
    return keys;
}

FileKeys DeriveKeys(std::string_view password, std::span<const std::uint8_t, kSaltSize> salt,
                    const Generation &generation) {
    // With no stop flag, Derive returns a value or throws, so the dereference always finds keys.
    return *FileKeys::Derive(password, salt, generation, nullptr);
}

FileKeys Unlock(std::span<const std::uint8_t> fileStart, std::string_view password,
                std::span<const Generation> generations) {
    const auto invalid = [] {
        return EDatabaseError("Cannot open the database: the database password is not valid", SQLITE_NOTADB);
    };
    // A file too short to hold its salt gets the same error as a wrong password.
    if (fileStart.size() < kSaltSize)
        throw invalid();
    const auto salt = fileStart.first<kSaltSize>();
    // A raw key makes the rounds irrelevant, so groups go by hash alone: in the standard list, 3,
    // 2 and 1 share the SHA-1 group, and 4 stands alone.
    const bool raw = IsRawKey(password);

    // One derivation per (hash, rounds): generations 1 and 2 share theirs. The derivations run at once,
    // each on a thread of its own: a file opens as soon as its own generation's keys verify page 1,
    // without waiting for the slower derivations of the generations tried before it. A page check that
    // verifies under the wrong keys is beyond chance; a generation without one is taken only when no
    // generation before it opened the file.
    struct Group {
        std::vector<std::size_t> members;  // positions in `generations`
        std::vector<FileKeys> keys;        // one a member, once derived
        std::optional<std::size_t> opened; // the member whose keys open page 1
        bool done = false;
        std::exception_ptr failure;
    };
    std::vector<Group> groups;
    for (std::size_t position = 0; position < generations.size(); ++position) {
        const Generation &generation = generations[position];
        // A generation whose page is longer than the bytes read is never tried.
        if (fileStart.size() < generation.pageSize)
            continue;
        auto same = std::find_if(groups.begin(), groups.end(), [&](const Group &group) {
            const Generation &other = generations[group.members.front()];
            return other.hash == generation.hash && (raw || other.kdfIterations == generation.kdfIterations);
        });
        if (same == groups.end())
            same = groups.emplace(groups.end());
        same->members.push_back(position);
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stop = false;
    {
        std::vector<std::jthread> threads;
        for (Group &group : groups) {
            threads.emplace_back([&, &group = group] {
                // The thread works on locals and publishes them under the mutex only at the end,
                // so the waiting thread never sees a group half filled.
                std::vector<FileKeys> keys;
                std::optional<std::size_t> opened;
                std::exception_ptr failure;
                try {
                    if (auto derived =
                            FileKeys::Derive(password, salt, generations[group.members.front()], &stop)) {
                        for (std::size_t position : group.members) {
                            keys.push_back(FileKeys(generations[position], *derived));
                            if (!opened && Page1Opens(keys.back(), fileStart))
                                opened = keys.size() - 1;
                        }
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
                // Only an opening verified by a MAC ends the other threads. A header-only opening
                // waits for the rest.
                const bool certain = opened && keys[*opened].GetGeneration().pageCheck;
                const std::lock_guard lock(mutex);
                group.keys = std::move(keys);
                group.opened = opened;
                group.failure = failure;
                group.done = true;
                if (certain)
                    stop = true;
                changed.notify_all();
            });
        }
        std::unique_lock lock(mutex);
        // Wakes on a certain opening or once every group has reported.
        changed.wait(lock, [&] {
            return stop.load() ||
                   std::all_of(groups.begin(), groups.end(), [](const Group &g) { return g.done; });
        });
        // The jthreads are joined at the end of this block, after stop is set. No thread still
        // writes into `groups`, or uses the mutex and flag, once they go out of scope.
        stop = true;
        // The threads end within a thousand rounds once told to stop.
    }
    Group *best = nullptr;
    for (Group &group : groups) {
        // A failure in any group is rethrown before any opening is looked at.
        if (group.failure)
            std::rethrow_exception(group.failure);
        // The opened member with the lowest position in `generations` wins across all groups.
        if (group.opened && (!best || group.members[*group.opened] < best->members[*best->opened]))
            best = &group;
    }
    if (best)
        return std::move(best->keys[*best->opened]);
    std::vector<FileKeys> candidates;
    // Groups that were stopped hold no keys and add no candidates.
    for (Group &group : groups)
        for (FileKeys &keys : group.keys)
            candidates.push_back(std::move(keys));
    // A right password still verifies page 2; then page 1 itself is what failed.
    for (const FileKeys &keys : candidates) {
        const Generation &generation = keys.GetGeneration();
        if (generation.pageCheck && fileStart.size() >= 2 * generation.pageSize &&
            CheckMatches(keys, 2, fileStart.subspan(generation.pageSize, generation.pageSize)))
            throw EDatabaseError("Cannot open the database: page 1 of the encrypted database file is damaged",
                                 SQLITE_NOTADB);
    }
    throw invalid();
}

bool DecryptPage(const FileKeys &keys, std::uint32_t pageNumber, std::span<const std::uint8_t> cipherPage,
                 std::span<std::uint8_t> plainPage) {
    const Generation &generation = keys.GetGeneration();
    // Page 0 and buffers of any other length are refused.
    if (pageNumber == 0 || cipherPage.size() != generation.pageSize ||
        plainPage.size() != generation.pageSize)
        return false;
    // The MAC is checked before anything is decrypted, so a tampered page never reaches the
    // cipher.
    if (generation.pageCheck && !CheckMatches(keys, pageNumber, cipherPage))
        return false;
    const PageLayout layout = LayoutOf(generation, pageNumber);
    // The IV lies right after the ciphertext, at layout.end.
    if (!Crypt(false, keys.EncryptionKey(), cipherPage.data() + layout.end, cipherPage.data() + layout.begin,
               layout.end - layout.begin, plainPage.data() + layout.begin))
        return false;
    // The salt's bytes hold no page content, so page 1 gets the SQLite header text in their place.
    if (pageNumber == 1)
        std::memcpy(plainPage.data(), data::files::kSqliteHeaderText, sizeof data::files::kSqliteHeaderText);
    // The reserved tail, IV and check, is zeroed in the plain page.
    std::fill(plainPage.begin() + layout.end, plainPage.end(), 0);
    return true;
}

std::vector<std::uint8_t> EncryptImage(std::span<const std::uint8_t> plainImage, std::string_view password,
                                       const Generation &generation,
                                       const std::function<void(std::size_t)> &pagesDone) {
    const std::size_t pageSize = generation.pageSize;
    const auto header = data::files::ReadSqliteHeader(plainImage);
    if (plainImage.size() < pageSize || plainImage.size() % pageSize != 0 || !header)
        Fail("the image is not whole pages of a SQLite database");
    if (!LaidOutFor(*header, generation))
        Fail("the image's page size or reserved bytes do not match generation " +
             std::to_string(generation.number));
    // Page numbers are 32-bit, as the MAC and the loop below take them.
    if (plainImage.size() / pageSize > 0xffffffffu)
        Fail("the image has too many pages");

    // Each image gets a fresh random salt, so the same password yields new keys every time.
    std::uint8_t salt[kSaltSize];
    if (RAND_bytes(salt, int(sizeof salt)) != 1)
        Fail("no random bytes for the salt");
    const FileKeys keys = DeriveKeys(password, salt, generation);

    std::vector<std::uint8_t> out(plainImage.size());
    // The salt takes the place of page 1's first bytes, which layout.begin leaves unencrypted.
    std::memcpy(out.data(), salt, sizeof salt);
    for (std::size_t offset = 0; offset < plainImage.size(); offset += pageSize) {
        const auto pageNumber = std::uint32_t(offset / pageSize + 1);
        const PageLayout layout = LayoutOf(generation, pageNumber);
        std::uint8_t *page = out.data() + offset;
        // A fresh IV; the padding after the check value is random too.
        if (RAND_bytes(page + layout.end, int(pageSize - layout.end)) != 1)
            Fail("no random bytes for the IV");
        if (!Crypt(true, keys.EncryptionKey(), page + layout.end, plainImage.data() + offset + layout.begin,
                   layout.end - layout.begin, page + layout.begin))
            Fail("the encryption failed");
        if (generation.pageCheck) {
            std::uint8_t check[kMaxCheckSize];
            // The MAC is taken over the ciphertext just written and its IV, so it must come after
            // encryption.
            if (!ComputeCheck(keys, pageNumber, {page, pageSize}, check))
                Fail("the page check failed");
            std::memcpy(page + layout.end + kIvSize, check, CheckSize(generation.hash));
        }
        // Reports the 1-based number of the page just written, which equals the number of pages
        // done.
        if (pagesDone)
            pagesDone(pageNumber);
    }
    return out;
}

} // namespace sqlite::cipher
