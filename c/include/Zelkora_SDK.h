/*
 * Zelkora_SDK: secp256k1 key pairs, Base58 addresses, ECDSA text signatures,
 * 3DES and AES-128 ciphers and signed records, behind a plain C interface.
 * Needs C99 or C++11 (unsigned long long).
 *
 * Calling rules
 * - Every pointer argument must be non-null unless its block says otherwise.
 *   A null output pointer is refused with -1 before anything is written.
 * - Texts are zero-terminated, except those given with a length (nLen).
 *   Output buffers have the fixed sizes below (the terminating zero counted);
 *   the caller provides them in full, and the function zero-fills them before
 *   it writes. The cipher calls take the capacity of their output in *nOut
 *   instead. A function with several output pointers checks them all before it
 *   writes to any.
 * - Result of the int functions: 0 done; -1 failed, the reason is in
 *   GetErrorStr(); 1 a negative answer that is no error (a key pair that does
 *   not match, a signature that does not verify).
 * - After a failure of a key, address or signing function its output buffers
 *   hold only zero bytes. The record builders GenerateTransSql and KipSign
 *   write their output last: a failure before that leaves pSql or pSign as the
 *   caller gave it (KipSign's pSign holds only zero bytes when the signing step
 *   itself fails).
 * - Every function may be called from several threads at once. The error text
 *   is kept per thread: GetErrorStr() shows the calling thread's own, valid for
 *   the life of the thread and changed by its next call of an int function.
 *   The charset selection (SetCharset) is process-wide.
 * - OpenSSL sets itself up once per process, on the library's first use of it
 *   (its default context and providers, and its random generator on the first
 *   key generation or signature), and keeps the outcome. When memory runs out
 *   during that setup, even in a call that still returns 0, what failed stays
 *   failed for the life of the process: key generation and signing, for one,
 *   return -1 from then on, and under OpenSSL 3.0 the digest and cipher calls,
 *   that call or later ones, can crash inside OpenSSL (its default context is
 *   left without its lock). A program that must live through memory exhaustion
 *   calls each function it needs once at start-up. Failed allocations after a
 *   successful setup fail only the call they happen in.
 * - After fork() in a multi-threaded process, the child may call the library
 *   only after exec: a lock of OpenSSL's that another thread held at the fork
 *   stays held in the child, and the child's call then hangs.
 * - The library fetches its digests and ciphers once, with the default
 *   properties (EVP_set_default_properties) in force at their first use; a later
 *   change of them does not reach those. OpenSSL's ECDSA signing fetches SHA-512
 *   for each signature itself, under the properties of the moment: properties
 *   under which it cannot be fetched make SignString, GenerateTransSql and
 *   KipSign return -1.
 * - The library keeps one curve object per process, made on the first use of a
 *   key; dlclose does not free it, so each load that uses a key leaves about
 *   1 kB behind.
 */
#ifndef ZELKORA_SDK_H
#define ZELKORA_SDK_H

#ifdef __cplusplus
extern "C" {
#endif

#define ZELKORA_PRVKEY_SIZE 45       /* base64 of a 32-byte private scalar: 44 characters */
#define ZELKORA_PUBKEY_SIZE 90       /* base64 of a SEC 1 point: 44 (compressed) to 88 characters */
#define ZELKORA_ADDR_SIZE 35         /* Base58 address: at most 34 characters */
#define ZELKORA_SIGN_SIZE 98         /* base64 of a DER signature: at most 96 characters */
#define ZELKORA_SQL_SIZE 8192        /* insert statement of GenerateTransSql */
#define ZELKORA_ERROR_SIZE 4096      /* per-thread error text: at most 4095 characters */
#define ZELKORA_DES3_KEY_SIZE 24     /* raw key bytes of EncryptDES3 / DecryptDES3 */
#define ZELKORA_DES3_BLOCK_SIZE 8    /* their cipher block */
#define ZELKORA_AES128_KEY_SIZE 16   /* raw key bytes of EncryptAES128 / DecryptAES128 */
#define ZELKORA_AES128_BLOCK_SIZE 16 /* their cipher block */

/* The version text "Zelkora_SDK_V1.1", owned by the library. */
const char* GetVersionStr(void);

/* The calling thread's last error text (or the signing note
 * "sign_src_text_hex(...)"), empty when the last call succeeded without one. */
const char* GetErrorStr(void);

/* Selects the local multibyte charset in which texts are handed over for
 * signing (texts that are valid UTF-8 are signed as they are, whatever it is).
 * charset: in, a name of the library's own table of iconv names: glibc's names
 *   as `iconv -l` lists them, all upper case ("UTF-8", "UTF8", "GBK",
 *   "GB18030", "ISO-8859-1", ...; charsets.inc in the library's sources). The
 *   name is matched byte for byte: case, spaces and "//" suffixes count, so
 *   "UTF-8" and "UTF8" are accepted and "utf8" or "utf-8" are refused.
 * Until a selection succeeds the locale's codeset is used (nl_langinfo(CODESET);
 * "ANSI_X3.4-1968" while the program has not called setlocale).
 * Returns 0, or -1 for a name not in the table, the empty name and a null
 * pointer (the earlier selection stays). */
int SetCharset(const char* charset);

/* Private keys are the base64 big-endian scalar, leading zero bytes allowed; a
 * scalar of 0 or not below the group order is refused with -1 by every function
 * that takes one. */

/* Creates a secp256k1 key pair.
 * pPrvkey: out, ZELKORA_PRVKEY_SIZE bytes, base64 private scalar.
 * pPubkey: out, ZELKORA_PUBKEY_SIZE bytes, base64 compressed public key.
 * Returns 0 or -1. */
int GeneratePairkey(char* pPrvkey, char* pPubkey);

/* Derives the base64 compressed public key of a base64 private key.
 * pPubkey: out, ZELKORA_PUBKEY_SIZE bytes. Returns 0 or -1. */
int GeneratePubkeyByPrvkey(const char* pPrvkey, char* pPubkey);

/* Derives the Base58 address of the public-key bytes that pPubkey (base64)
 * decodes to: version 0x00, RIPEMD-160 of SHA-256, 4-byte double-SHA-256
 * checksum. The bytes are not checked to be a curve point.
 * pAddr: out, ZELKORA_ADDR_SIZE bytes. Returns 0 or -1. */
int GenerateAddrByPubkey(const char* pPubkey, char* pAddr);

/* Derives the address of the compressed public key of a base64 private key.
 * pAddr: out, ZELKORA_ADDR_SIZE bytes. Returns 0 or -1. */
int GenerateAddrByPrvkey(const char* pPrvkey, char* pAddr);

/* Checks whether pPubkey (any SEC 1 form, base64) belongs to pPrvkey.
 * Returns 0 a pair, 1 not a pair, -1 a key that cannot be read. */
int CheckPairkey(const char* pPrvkey, const char* pPubkey);

/* Signs the SHA-256 digest of nLen bytes at pStr, converted to UTF-8 from the
 * selected charset (valid UTF-8 is taken as it is), with ECDSA.
 * pStr, nLen: in, the text and its length in bytes, no terminating zero needed;
 *   nLen must be at least 1: 0 and negative lengths are refused with -1.
 * pSign: out, ZELKORA_SIGN_SIZE bytes, base64 DER signature.
 * Afterwards GetErrorStr() holds the note "sign_src_text_hex(...)" with the
 * signed UTF-8 bytes in hexadecimal. Returns 0 or -1. */
int SignString(const char* pPrvkey, const char* pStr, int nLen, char* pSign);

/* Verifies a signature made by SignString over the same text; pStr and nLen as
 * there (nLen 0 is refused with -1), and the same note in GetErrorStr().
 * Returns 0 verified, 1 not verified, -1 error. */
int VerifySign(const char* pPubkey, const char* pStr, int nLen, const char* pSign);

/* Triple DES: three-key DES (encrypt, decrypt, encrypt), ECB, PKCS#7 padding.
 * pKey: in, ZELKORA_DES3_KEY_SIZE raw key bytes (a zero byte does not end it).
 * pPlain / pCipher (input): in, nLen bytes; nLen must be at least 1: 0 and
 *   negative lengths are refused with -1. The longest plain text is INT_MAX -
 *   ZELKORA_DES3_BLOCK_SIZE bytes (2147483639), whose cipher text (2147483640
 *   bytes) still has an int length; encryption refuses a longer one with -1.
 *   Decryption takes every cipher text that encryption makes.
 * pCipher / pPlain (output): out, *nOut bytes of capacity.
 * nOut: in, the output capacity in bytes (at least 1); out, on success only, the
 *   number of bytes written.
 * Capacity: nLen plus one block (ZELKORA_DES3_BLOCK_SIZE) always suffices. The
 * least that works is the result's length: for encryption nLen rounded up to
 * the next whole block, one whole block more when nLen already is a multiple
 * (1 to 7 bytes give 8, 8 give 16); for decryption the plain text's length
 * (at most nLen - 1). When *nOut is smaller than that, the call returns -1 and
 * writes nothing: the output buffer and *nOut stay as they were.
 * A decryption whose padding check fails (wrong key, corrupted cipher text, or
 * a length that is no whole number of blocks) returns -1; the bytes it had
 * written to pPlain are zeroed again, the rest is as the caller left it, and
 * *nOut stays as it was.
 * Returns 0 or -1. */
int EncryptDES3(const char* pKey, const char* pPlain, int nLen, char* pCipher, int* nOut);
int DecryptDES3(const char* pKey, const char* pCipher, int nLen, char* pPlain, int* nOut);

/* AES-128, ECB, PKCS#7 padding, with ZELKORA_AES128_KEY_SIZE raw key bytes and
 * blocks of ZELKORA_AES128_BLOCK_SIZE (1 to 15 bytes give 16, 16 give 32); the
 * longest plain text is INT_MAX - ZELKORA_AES128_BLOCK_SIZE bytes (2147483631,
 * cipher text 2147483632 bytes). In every other respect as the DES3 pair. */
int EncryptAES128(const char* pKey, const char* pPlain, int nLen, char* pCipher, int* nOut);
int DecryptAES128(const char* pKey, const char* pCipher, int nLen, char* pPlain, int* nOut);

/* Record texts. A record is signed as its canonical text: "name=value" for each
 * field, in byte order of the names, joined with "&". The caller's texts go in
 * as they are: no format is checked and nothing is escaped (a value holding
 * "&" or "=" is signed as it stands). The canonical text is signed as by
 * SignString, so texts that are not valid UTF-8 are converted from the selected
 * charset first, and GetErrorStr() holds its note afterwards. JSON object texts
 * (the empty text stands for the empty object) enter the canonical text in the
 * canonical form of the JSON module's CJson::Marshal: members in byte order of
 * their names, "name=value" joined with "&". */

/* Builds the signed insert statement of a transfer into t_transaction:
 *   insert into t_transaction (Fseqno,Fsrc,Fdst1,Fdst1_amount,Fdst2,
 *   Fdst2_amount,Ftime,Fpubkey,Fsign,Fassets,Fattach) values ('...',...);
 * Fseqno: in, the transfer's sequence number or identifier, as text.
 * pSrcPrvkey: in, the payer's private key; Fsrc (its address) and Fpubkey (its
 *   compressed public key) are derived from it.
 * Fdst1, Fdst2: in, the payees' address texts, each with its amount (decimal in
 *   the signed text and the statement). Fdst2 may be the empty text, for no
 *   second payee; it and its amount are signed and stored all the same.
 * Fassets, Fattach: in, JSON object texts; the statement stores them as given,
 *   the signature covers their canonical form.
 * Ftime: in, the transfer's time, as text (for example "2018-01-02 03:04:05").
 * pSql: out, ZELKORA_SQL_SIZE bytes; values are standard SQL string literals
 *   (single quotes doubled); zero-filled and written only once the whole
 *   statement is made and fits, untouched after a failure.
 * The signed fields are Fassets, Fattach, Fdst1, Fdst1_amount, Fdst2,
 * Fdst2_amount, Fpubkey, Fseqno, Fsrc and Ftime. Returns 0 or -1. */
int GenerateTransSql(const char* Fseqno, const char* pSrcPrvkey, const char* Fdst1, unsigned long long Fdst1_amount,
                     const char* Fdst2, unsigned long long Fdst2_amount, const char* Fassets, const char* Fattach,
                     const char* Ftime, char* pSql);

/* Signs an information entry.
 * pInfoKey: in, the entry's key, as text.
 * nInfoVersion, nState: in, the entry's version and state (decimal in the
 *   signed text).
 * pContent, pNotes: in, JSON object texts.
 * pCommitTime: in, the entry's commit time, as text (for example
 *   "2026-01-01 00:00:00").
 * pPrvkey: in, the signer's private key; Faccount (its address) and Fpubkey
 *   (its compressed public key) are derived from it.
 * pSign: out, ZELKORA_SIGN_SIZE bytes, written by the signing step: untouched
 *   after a failure before it (a key or JSON text that cannot be read), only
 *   zero bytes after a failure in it.
 * The signed fields are Faccount, Fcommit_time, Fcontent, Finfo_key,
 * Finfo_version, Fnotes, Fpubkey and Fstate. Returns 0 or -1. */
int KipSign(const char* pInfoKey, unsigned int nInfoVersion, unsigned int nState, const char* pContent,
            const char* pNotes, const char* pCommitTime, const char* pPrvkey, char* pSign);

/* Verifies the signature of an information entry; the arguments as KipSign's.
 * pPubkey: in, the signer's public key; it enters the signed text as given, so
 *   only the compressed form that KipSign used (GeneratePubkeyByPrvkey's) verifies.
 * Returns 0 verified, 1 not verified, -1 error. */
int KipVerifySign(const char* pInfoKey, unsigned int nInfoVersion, unsigned int nState, const char* pContent,
                  const char* pNotes, const char* pCommitTime, const char* pPubkey, const char* pSign);

#ifdef ZELKORA_CLI_BUILD
/* The command-line program's own digest signing. It is not in the shared
 * library, and is declared only for the program's build (ZELKORA_CLI_BUILD), so
 * that a C++ consumer of the library that calls it fails to compile, not to
 * link; a C compiler warns of an implicit declaration, and the link fails.
 * Signs a digest given as nLen bytes of lowercase hexadecimal text, as it
 * stands, without hashing it.
 * pSign: out, ZELKORA_SIGN_SIZE bytes, only zero bytes after a failure.
 * Returns 0 or -1.
 * Afterwards GetErrorStr() holds "sign_src_text_hex(...)" with the digest text. */
int SignRetString(const char* pPrvkey, const char* pStr, int nLen, char* pSign);
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZELKORA_SDK_H */
