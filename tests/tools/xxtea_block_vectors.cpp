// One-off generator of XXTEA block vectors from Crypto++'s BTEA (Corrected Block
// TEA), an implementation independent of ours. Needs libcrypto++-dev:
//   g++ -O2 xxtea_block_vectors.cpp -lcrypto++ -o gen && ./gen > block.txt
// Crypto++ reads words big-endian; lines are written with little-endian words.
#include <crypto++/algparam.h>
#include <crypto++/tea.h>

#include <cstdio>
#include <random>
#include <utility>
#include <vector>

using CryptoPP::byte;

static void swapWords(std::vector<byte>& b) {
    for (size_t i = 0; i + 3 < b.size(); i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
}

static void hex(const std::vector<byte>& b) {
    for (byte c : b) printf("%02x", c);
}

int main() {
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    printf("# Crypto++ BTEA, mt19937 seed %u\n", seed);
    const unsigned wordCounts[] = {2, 2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16, 17, 25, 26, 51, 52, 53, 64, 100, 255};
    for (unsigned n : wordCounts) {
        std::vector<byte> key(16), plain(4 * n), cipher(4 * n);
        for (auto& c : key) c = static_cast<byte>(rng());
        for (auto& c : plain) c = static_cast<byte>(rng());
        std::vector<byte> k = key, p = plain;
        swapWords(k);
        swapWords(p);
        CryptoPP::BTEA::Encryption enc;
        enc.SetKey(k.data(), 16, CryptoPP::MakeParameters("BlockSize", int(4 * n)));
        enc.ProcessBlock(p.data(), cipher.data());
        swapWords(cipher);
        printf("block ");
        hex(key);
        printf(" ");
        hex(plain);
        printf(" ");
        hex(cipher);
        printf("\n");
    }
    return 0;
}
