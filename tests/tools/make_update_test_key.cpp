// Configure-time helper of test builds: keeps a throwaway update-signing key in the file named by
// argv[1] (made on first use, readable by the owner only) and prints its public half in the
// minisign form, which the test build is configured with.
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2 || sodium_init() < 0) return 1;
  std::array<unsigned char, 40> raw{};  // key id, then the Ed25519 seed
  std::ifstream in(argv[1], std::ios::binary);
  std::string hex((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  std::size_t length = 0;
  if (hex.empty() ||
      sodium_hex2bin(raw.data(), raw.size(), hex.data(), hex.size(), nullptr, &length, nullptr) !=
          0 ||
      length != raw.size()) {
    randombytes_buf(raw.data(), raw.size());
    std::array<char, 81> text{};
    sodium_bin2hex(text.data(), text.size(), raw.data(), raw.size());
    const mode_t old = umask(077);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    umask(old);
    out << text.data() << "\n";
    if (!out) return 1;
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), raw.data() + 8);
  std::vector<unsigned char> key = {'E', 'd'};
  key.insert(key.end(), raw.begin(), raw.begin() + 8);
  key.insert(key.end(), pk.begin(), pk.end());
  std::string encoded(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), key.data(), key.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  std::printf("%s", encoded.c_str());
  return 0;
}
