/*
 * Generates a 1024-bit RSA key pair with public exponent 3, seeded from a random file or from
 * keystroke timing. Either seed is XORed with operating-system random bytes, and the result seeds
 * a generator that is stirred again with fresh system bytes on every draw. runKeyforge checks the
 * switches and builds the seed. GenerateKeyPair then has KeyGenerator find two Gordon-style strong
 * primes that are 2 mod 3. assembleKey derives the private exponent and the Montgomery constants
 * from them. The private key file is written first; the public file is the same words with the
 * exponent replaced by kPublicExponent.
 */
#include "keyforge.h"

#include <gmp.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <list>
#include <ostream>

#include "imagetools/switches.h"
#include "platform/files.h"
#include "platform/random.h"

namespace imagetools {

namespace {

// The size of every seed, system-random draw and keystroke buffer in this file; ReadRandomFile
// fills it as 32 limbs of 4 bytes.
constexpr std::size_t kSeedBytes = 128;  // 1024 bits

// A GMP integer that frees itself.
class Big {
public:
    // Every constructor initialises z_ and the destructor clears it, so each Big owns one GMP
    // integer; copying makes a new integer and assignment reuses the existing one.
    Big() { mpz_init(z_); }
    explicit Big(unsigned long v) { mpz_init_set_ui(z_, v); }
    Big(const Big& other) { mpz_init_set(z_, other.z_); }
    Big& operator=(const Big& other) {
        mpz_set(z_, other.z_);
        return *this;
    }
    ~Big() { mpz_clear(z_); }
    mpz_ptr get() { return z_; }
    mpz_srcptr get() const { return z_; }
    // Index of the highest set bit.
    long highBit() const { return mpz_sgn(z_) == 0 ? -1 : long(mpz_sizeinbase(z_, 2)) - 1; }

private:
    mpz_t z_;
};

// The primes from 3 to 1009 and 65537: every candidate is screened against
// them before any exponentiation.
const std::vector<unsigned long>& smallPrimes() {
    // Built once, on the first call, by trial division with odd divisors up to the square root; 2
    // is left out because passesScreening rejects even numbers before using this list.
    static const std::vector<unsigned long> primes = [] {
        std::vector<unsigned long> p;
        for (unsigned long n = 3; n <= 1009; n += 2) {
            bool prime = true;
            for (unsigned long d = 3; d * d <= n && prime; d += 2)
                prime = n % d != 0;
            if (prime)
                p.push_back(n);
        }
        p.push_back(65537);
        return p;
    }();
    return primes;
}

// Holds the generator state; generate finds p and q through findPrimePair and turns them into key
// words through assembleKey.
class KeyGenerator {
public:
    explicit KeyGenerator(const std::vector<unsigned char>& seed) {
        // The generator's modulus: any odd 1024-bit number serves.
        mpz_ui_pow_ui(modulus_.get(), 2, 1024);
        // M = 2^1024 - 159, fixed for every run; only the state depends on the seed.
        mpz_sub_ui(modulus_.get(), modulus_.get(), 159);
        importBytes(state_, seed);
        // Passing state_ as its own output stirs the seed before the first draw: the state ends as
        // ((seed + 1)^17)^17 mod M.
        nextRandom(state_);
    }

    bool generate(SigningKey& key) {
        Big p, q;
        // Because of &&, assembleKey runs only on a found pair. Every failure path in assembleKey
        // returns before key is written, so false leaves key unchanged.
        return findPrimePair(p, q) && assembleKey(p, q, key);
    }

private:
    static void importBytes(Big& out, const std::vector<unsigned char>& bytes) {
        // Order -1 and size 1 make byte 0 the least significant, so {0x01, 0x02} becomes 0x0201;
        // an empty vector gives 0.
        mpz_import(out.get(), bytes.size(), -1, 1, 0, 0, bytes.data());
    }

    // S = (S + 1)^17 mod M; the output is S^17 mod M.
    void nextRandom(Big& output) {
        mpz_add_ui(state_.get(), state_.get(), 1);
        mpz_powm_ui(state_.get(), state_.get(), 17, modulus_.get());
        mpz_powm_ui(output.get(), state_.get(), 17, modulus_.get());
    }

    // An odd number of exactly k bits: the generator's output mixed with
    // fresh bytes from the operating system, so that neither a known random
    // file nor recorded keystrokes alone decide the key.
    Big randomOfBits(unsigned k) {
        Big x, fresh;
        nextRandom(x);
        std::vector<unsigned char> bytes(kSeedBytes);
        // The exception leaves generate and GenerateKeyPair; nothing in this file catches it.
        if (!platform::systemRandomBytes(bytes.data(), bytes.size()))
            throw std::runtime_error("The system's random source failed.");
        importBytes(fresh, bytes);
        mpz_xor(x.get(), x.get(), fresh.get());
        // Bit 0 is set before the truncation and bit k - 1 after it. For k = 4 and x ending
        // ...10110, this gives ...10111, then 0111, then 1111 = 15: odd and exactly 4 bits,
        // provided k >= 1.
        mpz_setbit(x.get(), 0);
        mpz_fdiv_r_2exp(x.get(), x.get(), k);
        mpz_setbit(x.get(), k - 1);
        return x;
    }

    static bool passesScreening(const Big& n) {
        if (mpz_even_p(n.get()))
            return false;
        for (unsigned long p : smallPrimes())
            if (mpz_divisible_ui_p(n.get(), p) && mpz_cmp_ui(n.get(), p) != 0)
                return false;
        return true;
    }

    // One strong-pseudoprime round to base 2.
    static bool millerRabinBase2(const Big& n) {
        Big d, x, nMinus1;
        mpz_sub_ui(nMinus1.get(), n.get(), 1);
        const mp_bitcnt_t s = mpz_scan1(nMinus1.get(), 0);
        // Writes n - 1 as d * 2^s. For n = 13: n - 1 = 12, s = 2, d = 3. Then 2^3 mod 13 = 8,
        // which is neither 1 nor 12, and one squaring gives 64 mod 13 = 12, so the round passes.
        mpz_tdiv_q_2exp(d.get(), nMinus1.get(), s);
        Big two(2);
        mpz_powm(x.get(), two.get(), d.get(), n.get());
        if (mpz_cmp_ui(x.get(), 1) == 0 || mpz_cmp(x.get(), nMinus1.get()) == 0)
            return true;
        for (mp_bitcnt_t r = 1; r < s; ++r) {
            mpz_powm_ui(x.get(), x.get(), 2, n.get());
            if (mpz_cmp(x.get(), nMinus1.get()) == 0)
                return true;
        }
        return false;
    }

    // Screening and base 2 first (cheap, rejecting most composites), then
    // GMP's test: Baillie-PSW and many Miller-Rabin rounds with random bases.
    static bool isPrime(const Big& n) {
        // Short-circuit order keeps the costly GMP test for the rare candidates that survive both
        // cheap checks.
        return passesScreening(n) && millerRabinBase2(n) && mpz_probab_prime_p(n.get(), 50) > 0;
    }

    // A prime of k + 1 bits that is 2 mod 3, searched upwards from a random start.
    Big nextProbablePrime(unsigned k) {
        Big x = randomOfBits(k);
        const unsigned long r = mpz_fdiv_ui(x.get(), 3);
        if (r == 1)
            mpz_add_ui(x.get(), x.get(), 2);
        else if (r == 2)
            mpz_sub_ui(x.get(), x.get(), 2);
        mpz_mul_2exp(x.get(), x.get(), 1);
        // Makes x a multiple of 3, then doubles it and subtracts 1. For x = 11: 11 mod 3 = 2, so x
        // = 9 and the first candidate is 17.
        mpz_sub_ui(x.get(), x.get(), 1);
        // Steps alternate +2 and +4, so every multiple of 3 is skipped: from 17 the candidates are
        // 19, 23, 25, 29, with 21 and 27 never tested. Half the candidates are 1 mod 3 rather than
        // 2.
        for (;;) {
            if (isPrime(x))
                return x;
            mpz_add_ui(x.get(), x.get(), 2);
            if (isPrime(x))
                return x;
            mpz_add_ui(x.get(), x.get(), 4);
        }
    }

    // Gordon's strong prime of about `bits` + 1 bits: p - 1 has the large
    // prime factor r (and r - 1 the factor s), p + 1 the large factor t.
    bool findPrime(unsigned bits, Big& p) {
        // For bits = 511, 511 / 3 = 170 > 11, so sBits = 255 - 11 = 244.
        const unsigned sBits = bits / 3 > 11 ? bits / 2 - 11 : (bits - 1) / 2;
        const Big s = nextProbablePrime(sBits);
        std::vector<unsigned long> positions;
        Big r;
        // Collects at most 11 multipliers pos in 1..199 for which r = 2 * pos * s + 1 is prime, so
        // that s divides r - 1.
        for (unsigned long pos = 1; pos <= 199 && positions.size() < 11; ++pos) {
            mpz_mul_ui(r.get(), s.get(), 2 * pos);
            mpz_add_ui(r.get(), r.get(), 1);
            if (isPrime(r))
                positions.push_back(pos);
        }
        for (unsigned long pos : positions) {
            mpz_mul_ui(r.get(), s.get(), 2 * pos);
            mpz_add_ui(r.get(), r.get(), 1);
            // t gets the bits left after r, less 8. This leaves room for the even multiplier k, up
            // to 398, to raise p into the accepted size.
            const Big t = nextProbablePrime(unsigned(long(bits) - r.highBit() - 8));
            Big u, rt, p0, tModR;
            mpz_mod(tModR.get(), t.get(), r.get());
            // No inverse exists when r divides t; that r is skipped.
            if (mpz_invert(u.get(), tModR.get(), r.get()) == 0)
                continue;
            mpz_mul(p0.get(), u.get(), t.get());
            mpz_mul_2exp(p0.get(), p0.get(), 1);
            // With u * t ≡ 1 mod r, p0 = 2ut - 1 is 1 mod r and -1 mod t. Adding multiples of r *
            // t keeps both, so r divides p - 1 and t divides p + 1.
            mpz_sub_ui(p0.get(), p0.get(), 1);
            mpz_mul(rt.get(), r.get(), t.get());
            // p0 and r * t are both odd, so even k keeps p odd.
            for (unsigned long k = 2; k <= 398; k += 2) {
                mpz_set(p.get(), p0.get());
                mpz_addmul_ui(p.get(), rt.get(), k);
                const long h = p.highBit();
                // The high bit must lie in bits - 1 .. bits + 2. Requiring 2 mod 3 makes p - 1
                // coprime to 3, which assembleKey's exponent-3 check depends on.
                if (h > long(bits) - 2 && h < long(bits) + 3 && mpz_fdiv_ui(p.get(), 3) == 2 && isPrime(p))
                    return true;
            }
        }
        return false;
    }

    // Two primes whose product has exactly 1024 bits.
    bool findPrimePair(Big& p, Big& q) {
        // Every prime drawn so far; each new one is paired against all of them, so a product of
        // the wrong size needs no fresh pair.
        std::list<Big> earlier;
        for (int drawn = 0; drawn < 100; ++drawn) {
            // Retries with fresh random starts until findPrime succeeds; this loop has no bound of
            // its own.
            while (!findPrime(511, q)) {
            }
            for (const Big& candidate : earlier) {
                Big n;
                mpz_mul(n.get(), candidate.get(), q.get());
                // Accepts the first earlier prime whose product with q has exactly 1024 bits (high
                // bit 1023) and that differs from q.
                if (n.highBit() == 1023 && mpz_cmp(candidate.get(), q.get()) != 0) {
                    p = candidate;
                    return true;
                }
            }
            // Pushing to the front makes the newest primes the first tried on later draws.
            earlier.push_front(q);
        }
        return false;
    }

    static void exportWords(const Big& value, Word* out) {
        // Zeros the field first. The value is exported least significant word first, and a value
        // wider than 16 * kKeyNumberWords bits is left as all zeros.
        std::fill(out, out + kKeyNumberWords, Word(0));
        std::size_t written = 0;
        if (value.highBit() < long(16 * kKeyNumberWords))
            mpz_export(out, &written, -1, sizeof(Word), 0, 0, value.get());
    }

    static bool assembleKey(const Big& p, const Big& q, SigningKey& key) {
        Big n, phi, pm1, qm1, d, r, r2, inverse, two32, exponent;
        mpz_mul(n.get(), p.get(), q.get());
        if (n.highBit() != 1023)
            return false;
        mpz_ui_pow_ui(two32.get(), 2, 32);
        // n is odd, so its inverse mod 2^32 exists. For n ≡ 3 the inverse is 0xAAAAAAAB, nPrime =
        // 0x55555555 (so n * nPrime ≡ -1), and the key stores 0x5555.
        if (mpz_invert(inverse.get(), n.get(), two32.get()) == 0)
            return false;
        const unsigned long nPrime = (0x100000000ul - mpz_get_ui(inverse.get())) & 0xFFFFFFFFul;
        mpz_ui_pow_ui(r.get(), 2, 1024);
        // Since n has exactly 1024 bits, n < 2^1024 < 2n, so 2^1024 - n equals 2^1024 mod n, the
        // Montgomery R.
        mpz_sub(r.get(), r.get(), n.get());
        mpz_ui_pow_ui(r2.get(), 2, 2048);
        mpz_mod(r2.get(), r2.get(), n.get());
        mpz_sub_ui(pm1.get(), p.get(), 1);
        mpz_sub_ui(qm1.get(), q.get(), 1);
        mpz_mul(phi.get(), pm1.get(), qm1.get());
        // Exponent 3 has an inverse only when 3 does not divide phi. With p and q both 2 mod 3,
        // each factor is 1 mod 3, so phi is 1 mod 3.
        if (mpz_fdiv_ui(phi.get(), 3) != 1)
            return false;
        mpz_fdiv_q_ui(d.get(), phi.get(), 3);
        // For phi = 3m + 1, d = phi - m = 2m + 1 and 3d = 2phi + 1 ≡ 1 mod phi. For phi = 10: d =
        // 7, and 21 ≡ 1.
        mpz_sub(d.get(), phi.get(), d.get());

        // The pair must undo each other before it is written.
        Big x(0x1234567ul), y;
        mpz_powm_ui(y.get(), x.get(), 3, n.get());
        mpz_powm(y.get(), y.get(), d.get(), n.get());
        // Raising x to the power 3 and then to d must give x back. Otherwise nothing is written
        // and generate reports failure.
        if (mpz_cmp(x.get(), y.get()) != 0)
            return false;

        key.words.fill(0);
        exportWords(d, key.words.data() + SigningKey::kExponent);
        key.words[SigningKey::kWordCount] = kKeyNumberWords;
        exportWords(n, key.words.data() + SigningKey::kModulus);
        // Only the low 16 bits of -n^-1 mod 2^32 are kept.
        key.words[SigningKey::kNPrime] = Word(nPrime & 0xFFFF);
        exportWords(r2, key.words.data() + SigningKey::kRSquared);
        exportWords(r, key.words.data() + SigningKey::kR);
        key.words[SigningKey::kOne] = 1;
        return true;
    }

    // modulus_ is fixed by the constructor; state_ advances on each nextRandom call, which
    // randomOfBits makes once per draw.
    Big modulus_;
    Big state_;
};

std::string usage(const std::string& program) {
    return "usage: \n" + program + " [ -v ] -o OUTPUTBASENAME [ -r RANDOMFILE ] [ -i DESCRIPTION ] \n";
}

// Keystrokes and the time between them, for a seed without a random file.
std::vector<unsigned char> GatherRandomness(std::ostream& out, std::istream& in) {
    // Starts from 0xAA in every byte; if input ends early, the unreached bytes keep that value.
    std::vector<unsigned char> seed(kSeedBytes, 0xAA);
    out << "No random file supplied.\n"
        << "Some random data may be gained from typing at the keyboard.\n"
        << "Please press enter/return randomly and repeatedly.\n";
    out.flush();
    auto readTimer = [] { return std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()); };
    std::uint64_t previous = readTimer();
    // Each of up to 64 characters is folded into two bytes, 2b and 2b + 1, covering all 128 seed
    // bytes.
    for (int b = 0; b < 64; ++b) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof())
            break;
        const std::uint64_t now = readTimer();
        const std::uint64_t delta = now - previous;
        previous = now;
        const unsigned s = unsigned(delta % 16);
        const std::uint16_t ch = std::uint16_t(c & 0xFF);
        // The % 16 makes s = 0 shift right by 0 rather than 16, so the rotation is ch itself.
        const std::uint16_t h = std::uint16_t((ch << s) | (ch >> ((16 - s) % 16)));
        const std::uint16_t f = std::uint16_t(delta ^ (delta >> 16) ^ (delta >> 32) ^ (delta >> 48));
        // The character is rotated left by delta % 16 within 16 bits and XORed with delta folded
        // into 16 bits. For '\n' (0x0A) and delta = 0x30001: s = 1, h = 0x14, f = 0x0001 ^ 0x0003
        // = 0x02, mix = 0x16.
        const std::uint16_t mix = std::uint16_t(h ^ f);
        seed[2 * std::size_t(b)] ^= std::uint8_t(mix & 0xFF);
        seed[2 * std::size_t(b) + 1] ^= std::uint8_t(mix >> 8);
    }
    out << "That's enough, thank you very much.\n";
    return seed;
}

}  // namespace

RandomFileRead ReadRandomFile(const std::string& file, std::vector<unsigned char>& seed) {
    std::string bytes;
    // Reading stops at kMaxRandomFileBytes, and a file beyond that limit is reported as TooLarge.
    const platform::BoundedText got = platform::readBoundedText(file, bytes, std::numeric_limits<std::size_t>::max(),
                                                                kMaxRandomFileBytes);
    if (got.outcome == platform::TextRead::TooLarge)
        return RandomFileRead::TooLarge;
    // An empty result, whatever its cause, is reported as CannotOpenOrEmpty, and seed is left
    // untouched.
    if (bytes.empty())
        return RandomFileRead::CannotOpenOrEmpty;
    seed.assign(kSeedBytes, 0);
    std::size_t at = 1;  // the first character is dropped
    for (std::size_t limb = 0; limb < 32; ++limb) {
        std::uint32_t value = 0;
        for (unsigned j = 0; j < 16; ++j) {
            // Wrapping goes to 0, so the dropped first character is used once the file has been
            // read through.
            if (at >= bytes.size())
                at = 0;
            // Each limb takes two bits from each of 16 characters, the first in the lowest bits.
            // For "Xab...", limb 0 starts with 'a' & 3 = 1 and then 'b' & 3 = 2.
            value |= std::uint32_t(static_cast<unsigned char>(bytes[at++]) & 3u) << (2 * j);
        }
        // Limbs are stored little-endian, matching importBytes' least-significant-first order.
        for (unsigned k = 0; k < 4; ++k)
            seed[4 * limb + k] = std::uint8_t(value >> (8 * k));
    }
    return RandomFileRead::Read;
}

bool GenerateKeyPair(const std::vector<unsigned char>& seed, SigningKey& key) {
    std::vector<unsigned char> mixed(kSeedBytes);
    if (!platform::systemRandomBytes(mixed.data(), mixed.size()))
        return false;
    // Only the overlapping bytes are mixed; a shorter seed leaves the rest purely system-random.
    for (std::size_t k = 0; k < mixed.size() && k < seed.size(); ++k)
        mixed[k] ^= seed[k];
    KeyGenerator generator(mixed);
    return generator.generate(key);
}

// Every check sets failed rather than returning, so all of them end in the single failure report
// below. Generation runs only when the switches are valid, -o is given, the description is
// writable and a seed is obtained.
int runKeyforge(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
    const std::string program = args.empty() ? "keyforge" : args[0];
    SwitchParser parser({"o", "r", "i", "v"});
    bool failed = false;
    int verbosity = 0;
    if (!parser.ParseSwitches(args)) {
        out << "Unrecognised Switches.\n" << usage(program);
        failed = true;
    } else {
        verbosity = switchVerbosity(parser);
        if (verbosity > 0)
            out << kToolVersionLine << "\n";
    }
    std::string base, randomFile, description;
    if (!failed) {
        parser.value("o", base);
        parser.value("i", description);
        if (base.empty()) {
            out << usage(program);
            failed = true;
        }
    }
    if (!failed) {
        if (verbosity > 0) {
            out << "outputbasename = " << base << "\n";
            if (parser.has("i"))
                out << "info = " << description << "\n";
        }
        if (!IsWritableDescription(description)) {
            out << "A description beginning with \"@\" would make the key files unreadable.\n";
            failed = true;
        }
    }
    std::vector<unsigned char> seed;
    if (!failed) {
        // A named random file replaces the keyboard prompt. An unreadable or empty file fails,
        // naming the file only when verbose.
        if (parser.value("r", randomFile)) {
            const RandomFileRead read = ReadRandomFile(randomFile, seed);
            if (read == RandomFileRead::TooLarge) {
                out << randomFile << " is larger than a random file can be (" << kMaxRandomFileBytes << " bytes).\n";
                failed = true;
            } else if (read != RandomFileRead::Read) {
                if (verbosity > 0)
                    out << "Couldn't open " << randomFile << ", or it contains no data.\n";
                failed = true;
            }
        } else {
            // Reads std::cin directly, not a stream passed to runKeyforge.
            seed = GatherRandomness(out, std::cin);
        }
    }
    if (failed) {
        if (verbosity > 0)
            out << "Errors encountered.  Ending without attempting key generation.\n";
        out << "Key generation failed.\n";
        return 1;
    }

    SigningKey key;
    bool ok = GenerateKeyPair(seed, key);
    const std::string privateFile = base + ".private.key", publicFile = base + ".public.key";
    if (ok)
        ok = WriteKeyFile(key, privateFile, description, true);
    if (ok) {
        // Clears the first kKeyNumberWords words and writes kPublicExponent at kExponent. Words
        // past that range are written as they were in the private key.
        std::fill(key.words.begin(), key.words.begin() + kKeyNumberWords, Word(0));
        key.words[SigningKey::kExponent] = kPublicExponent;
        if (!WriteKeyFile(key, publicFile, description, false)) {
            // A private key without its public half is of no use; leave neither.
            std::remove(privateFile.c_str());
            ok = false;
        }
    }
    out << (ok ? "Key generated successfully.\n" : "Key generation failed.\n");
    return ok ? 0 : 1;
}

}  // namespace imagetools
