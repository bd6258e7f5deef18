// The program's calls into OpenSSL's libcrypto (SQLCipher, the vault, the backup) and libsodium
// (installer signatures, key text), each library loaded at its first call: a start that opens
// neither the database nor a signature maps neither, nor binds their thousands of symbols. Built
// into the program library only; tests and fuzz harnesses link both libraries directly.
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Without the library the program cannot go on: it says so and ends, as the loader would have
// done at start had the library been linked.
[[noreturn]] void missing(const char* what) {
  // The text is fetched before anything else runs because dlerror() reports only the latest
  // failure and clears it on reading. It returns null when no failure is pending, and passing that
  // null to %s would be undefined, hence the fallback below.
  const char* why = dlerror();
  std::fprintf(stderr, "vornhub: cannot load %s: %s\n", what, why != nullptr ? why : "not found");
  // The callers are C-style functions that have no common way to report a lost library, and some
  // are reached from C code such as SQLCipher, through which an exception must not pass. Aborting
  // skips destructors and atexit handlers; the message is already out by then, since stderr is
  // unbuffered by default.
  std::abort();
}

// Turns a handle and a function name into an address that is not null, or does not return at all,
// so the wrappers below call the result without a check. `soname` serves only the error text.
void* lookup(void* library, const char* soname, const char* name) {
  // This test has to come before dlsym: with glibc a null handle is RTLD_DEFAULT, which searches
  // the symbols already loaded in the process. That search could find this file's own wrapper of
  // the same name, which would then call itself without end.
  if (library == nullptr) missing(soname);
  void* fn = dlsym(library, name);
  // A library that loads but lacks the function ends the program too, this time with the
  // function's name in the message. It happens at the first call of that function, not when the
  // library is opened.
  if (fn == nullptr) missing(name);
  return fn;
}

void* crypto_symbol(const char* name) {
  // The static makes the first caller open the library while other threads arriving meanwhile wait
  // for the handle. It is never closed, because the addresses kept by the wrappers would dangle.
  // RTLD_LOCAL keeps the library's symbols out of the scope used to resolve other libraries, and
  // RTLD_LAZY puts off binding its functions until they are used.
  static void* const library = dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_LOCAL);
  // A failed dlopen leaves null in the static, and lookup ends the program on it, so no retry ever
  // happens. The name repeats the one opened above and must change together with it.
  return lookup(library, "libcrypto.so.3", name);
}

void* sodium_symbol(const char* name) {
  // The number in the name has to fit the sodium.h compiled against: callers allocate
  // crypto_generichash_state themselves with the header's size, and the loaded library writes into
  // it.
  static void* const library = dlopen("libsodium.so.23", RTLD_LAZY | RTLD_LOCAL);
  return lookup(library, "libsodium.so.23", name);
}

}  // namespace

// Each function looks its library's own up once; the header's declaration checks the signature.
#define ON_DEMAND(from, ret, name, params, args)                             \
  extern "C" ret name params {                                               \
    static const auto real = reinterpret_cast<decltype(&name)>(from(#name)); \
    return real args;                                                        \
  }
// `params` and `args` carry their own parentheses so that their commas stay inside one macro
// argument. For example, the RAND_bytes row defines RAND_bytes(unsigned char* buf, int num), which
// fetches crypto_symbol("RAND_bytes") on its first call and returns real(buf, num) on each call.
// For a void function, returning the void result is valid C++, so those rows need no variant.
#define CRYPTO(ret, name, params, args) ON_DEMAND(crypto_symbol, ret, name, params, args)
// Loading the library does not initialise it: sodium_init is forwarded like the other rows, and
// calling it first remains the caller's task.
#define SODIUM(ret, name, params, args) ON_DEMAND(sodium_symbol, ret, name, params, args)

// A row must give the exact exported name, since that text is what dlsym searches for. The
// compiler compares the parameter types with the header but cannot notice two arguments of the
// same type swapped in the last list: in EVP_KDF_fetch, exchanging `algorithm` and `props` would
// still compile. Keep that list in the order of the parameters.
CRYPTO(int, CRYPTO_memcmp, (const void* a, const void* b, size_t len), (a, b, len))
CRYPTO(char*, ERR_error_string, (unsigned long e, char* buf), (e, buf))
CRYPTO(unsigned long, ERR_get_error, (void), ())
CRYPTO(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr),
       (ctx, type, arg, ptr))
CRYPTO(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))
CRYPTO(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
CRYPTO(int, EVP_CIPHER_CTX_set_padding, (EVP_CIPHER_CTX * c, int pad), (c, pad))
CRYPTO(int, EVP_CIPHER_get_block_size, (const EVP_CIPHER* c), (c))
CRYPTO(int, EVP_CIPHER_get_iv_length, (const EVP_CIPHER* c), (c))
CRYPTO(int, EVP_CIPHER_get_key_length, (const EVP_CIPHER* c), (c))
CRYPTO(int, EVP_CIPHER_get_nid, (const EVP_CIPHER* c), (c))
CRYPTO(int, EVP_CipherFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl),
       (ctx, out, outl))
CRYPTO(int, EVP_CipherInit_ex,
       (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
        const unsigned char* iv, int enc),
       (ctx, cipher, impl, key, iv, enc))
CRYPTO(int, EVP_CipherUpdate,
       (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
       (ctx, out, outl, in, inl))
CRYPTO(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl),
       (ctx, out, outl))
CRYPTO(int, EVP_DecryptInit_ex,
       (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
        const unsigned char* iv),
       (ctx, cipher, impl, key, iv))
CRYPTO(int, EVP_DecryptUpdate,
       (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
       (ctx, out, outl, in, inl))
CRYPTO(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl),
       (ctx, out, outl))
CRYPTO(int, EVP_EncryptInit_ex,
       (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
        const unsigned char* iv),
       (ctx, cipher, impl, key, iv))
CRYPTO(int, EVP_EncryptUpdate,
       (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
       (ctx, out, outl, in, inl))
CRYPTO(void, EVP_KDF_CTX_free, (EVP_KDF_CTX * ctx), (ctx))
CRYPTO(EVP_KDF_CTX*, EVP_KDF_CTX_new, (EVP_KDF * kdf), (kdf))
CRYPTO(int, EVP_KDF_derive,
       (EVP_KDF_CTX * ctx, unsigned char* key, size_t keylen, const OSSL_PARAM params[]),
       (ctx, key, keylen, params))
CRYPTO(EVP_KDF*, EVP_KDF_fetch, (OSSL_LIB_CTX * libctx, const char* algorithm, const char* props),
       (libctx, algorithm, props))
CRYPTO(void, EVP_KDF_free, (EVP_KDF * kdf), (kdf))
CRYPTO(void, EVP_MAC_CTX_free, (EVP_MAC_CTX * ctx), (ctx))
CRYPTO(EVP_MAC_CTX*, EVP_MAC_CTX_new, (EVP_MAC * mac), (mac))
CRYPTO(EVP_MAC*, EVP_MAC_fetch, (OSSL_LIB_CTX * libctx, const char* algorithm, const char* props),
       (libctx, algorithm, props))
CRYPTO(int, EVP_MAC_final, (EVP_MAC_CTX * ctx, unsigned char* out, size_t* outl, size_t outsize),
       (ctx, out, outl, outsize))
CRYPTO(void, EVP_MAC_free, (EVP_MAC * mac), (mac))
CRYPTO(int, EVP_MAC_init,
       (EVP_MAC_CTX * ctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]),
       (ctx, key, keylen, params))
CRYPTO(int, EVP_MAC_update, (EVP_MAC_CTX * ctx, const unsigned char* data, size_t datalen),
       (ctx, data, datalen))
CRYPTO(int, EVP_MD_get_size, (const EVP_MD* md), (md))
CRYPTO(unsigned char*, EVP_Q_mac,
       (OSSL_LIB_CTX * libctx, const char* name, const char* propq, const char* subalg,
        const OSSL_PARAM* params, const void* key, size_t keylen, const unsigned char* data,
        size_t datalen, unsigned char* out, size_t outsize, size_t* outlen),
       (libctx, name, propq, subalg, params, key, keylen, data, datalen, out, outsize, outlen))
CRYPTO(const EVP_CIPHER*, EVP_aes_256_cbc, (void), ())
CRYPTO(const EVP_CIPHER*, EVP_chacha20_poly1305, (void), ())
CRYPTO(const EVP_MD*, EVP_sha1, (void), ())
CRYPTO(const EVP_MD*, EVP_sha256, (void), ())
CRYPTO(const EVP_MD*, EVP_sha512, (void), ())
CRYPTO(const char*, OBJ_nid2sn, (int n), (n))
CRYPTO(void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
CRYPTO(OSSL_PARAM, OSSL_PARAM_construct_end, (void), ())
CRYPTO(OSSL_PARAM, OSSL_PARAM_construct_octet_string, (const char* key, void* buf, size_t bsize),
       (key, buf, bsize))
CRYPTO(OSSL_PARAM, OSSL_PARAM_construct_uint32, (const char* key, uint32_t* buf), (key, buf))
CRYPTO(OSSL_PARAM, OSSL_PARAM_construct_uint64, (const char* key, uint64_t* buf), (key, buf))
CRYPTO(OSSL_PARAM, OSSL_PARAM_construct_utf8_string, (const char* key, char* buf, size_t bsize),
       (key, buf, bsize))
CRYPTO(const char*, OpenSSL_version, (int type), (type))
CRYPTO(int, PKCS5_PBKDF2_HMAC,
       (const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter,
        const EVP_MD* digest, int keylen, unsigned char* out),
       (pass, passlen, salt, saltlen, iter, digest, keylen, out))
CRYPTO(void, RAND_add, (const void* buf, int num, double randomness), (buf, num, randomness))
CRYPTO(int, RAND_bytes, (unsigned char* buf, int num), (buf, num))

SODIUM(int, sodium_init, (void), ())
SODIUM(int, sodium_base642bin,
       (unsigned char* bin, size_t bin_maxlen, const char* b64, size_t b64_len, const char* ignore,
        size_t* bin_len, const char** b64_end, int variant),
       (bin, bin_maxlen, b64, b64_len, ignore, bin_len, b64_end, variant))
SODIUM(char*, sodium_bin2base64,
       (char* b64, size_t b64_maxlen, const unsigned char* bin, size_t bin_len, int variant),
       (b64, b64_maxlen, bin, bin_len, variant))
SODIUM(int, crypto_generichash_init,
       (crypto_generichash_state * state, const unsigned char* key, size_t keylen, size_t outlen),
       (state, key, keylen, outlen))
SODIUM(int, crypto_generichash_update,
       (crypto_generichash_state * state, const unsigned char* in, unsigned long long inlen),
       (state, in, inlen))
SODIUM(int, crypto_generichash_final,
       (crypto_generichash_state * state, unsigned char* out, size_t outlen), (state, out, outlen))
SODIUM(int, crypto_sign_verify_detached,
       (const unsigned char* sig, const unsigned char* m, unsigned long long mlen,
        const unsigned char* pk),
       (sig, m, mlen, pk))
