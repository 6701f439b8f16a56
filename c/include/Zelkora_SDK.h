/*
 * Zelkora_SDK: secp256k1 key pairs, Base58 addresses, ECDSA text signatures,
 * 3DES and AES-128 ciphers and signed records, behind a plain C interface.
 *
 * Calling rules
 * - Every pointer argument must be non-null unless its block says otherwise.
 *   A null output pointer is refused with -1 before anything is written.
 * - Texts are zero-terminated. Output buffers have the fixed sizes below (the
 *   terminating zero counted); the caller provides them in full, and the
 *   function zero-fills them before it writes. A function with several output
 *   pointers checks them all before it writes to any.
 * - Result of the int functions: 0 done; -1 failed, the reason is in
 *   GetErrorStr(); 1 a negative answer that is no error (a key pair that does
 *   not match, a signature that does not verify).
 * - After a failure of a key, address or signing function (SignString and
 *   SignRetString included) its output buffers hold only zero bytes. The record
 *   builders GenerateTransSql and KipSign write their output last: a failure
 *   before that leaves pSql or pSign as the caller gave it (KipSign's pSign holds
 *   only zero bytes when the signing step itself fails).
 * - Every function may be called from several threads at once. The error text
 *   is kept per thread: GetErrorStr() shows the calling thread's own, valid for
 *   the life of the thread and changed by its next call of an int function.
 *   The charset selection (SetCharset) is process-wide.
 */
#ifndef ZELKORA_SDK_H
#define ZELKORA_SDK_H

#ifdef __cplusplus
extern "C" {
#endif

#define ZELKORA_PRVKEY_SIZE 45 /* base64 of a 32-byte private scalar: 44 characters */
#define ZELKORA_PUBKEY_SIZE 90 /* base64 of a SEC 1 point: 44 (compressed) to 88 characters */
#define ZELKORA_ADDR_SIZE 35   /* Base58 address: at most 34 characters */
#define ZELKORA_SIGN_SIZE 98   /* base64 of a DER signature: at most 96 characters */
#define ZELKORA_SQL_SIZE 8192  /* insert statement of GenerateTransSql */
#define ZELKORA_ERROR_SIZE 4096 /* per-thread error text: at most 4095 characters */

/* The version text "Zelkora_SDK_V1.1", owned by the library. */
const char* GetVersionStr(void);

/* The calling thread's last error text (or the signing note
 * "sign_src_text_hex(...)"), empty when the last call succeeded without one. */
const char* GetErrorStr(void);

/* Selects the local multibyte charset in which texts are handed over for
 * signing; the name must be one of the library's accepted iconv names, matched
 * exactly. Until a selection succeeds the locale's codeset is used.
 * Returns 0, or -1 (the earlier selection stays). */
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
 * pSign: out, ZELKORA_SIGN_SIZE bytes, base64 DER signature. Returns 0 or -1. */
int SignString(const char* pPrvkey, const char* pStr, int nLen, char* pSign);

/* Verifies a signature made by SignString over the same text.
 * Returns 0 verified, 1 not verified, -1 error. */
int VerifySign(const char* pPubkey, const char* pStr, int nLen, const char* pSign);

/* Triple DES (ECB, PKCS#7 padding). pKey: 24 raw key bytes (a zero byte does
 * not end it). nLen: input length in bytes. pCipher / pPlain: out, *nOut bytes
 * of capacity; on success *nOut is the number of bytes written, and nothing is
 * written when the result would not fit. A decryption whose padding check fails
 * (wrong key, corrupted or cut cipher text) returns -1 with pPlain zeroed.
 * Returns 0 or -1. */
int EncryptDES3(const char* pKey, const char* pPlain, int nLen, char* pCipher, int* nOut);
int DecryptDES3(const char* pKey, const char* pCipher, int nLen, char* pPlain, int* nOut);

/* AES-128 (ECB, PKCS#7 padding) with 16 raw key bytes; as the DES3 pair. */
int EncryptAES128(const char* pKey, const char* pPlain, int nLen, char* pCipher, int* nOut);
int DecryptAES128(const char* pKey, const char* pCipher, int nLen, char* pPlain, int* nOut);

/* Builds the signed insert statement of a transfer into t_transaction.
 * Fassets, Fattach: JSON object texts (empty text = empty object).
 * pSql: out, ZELKORA_SQL_SIZE bytes; values are standard SQL string literals;
 * zero-filled and written only once the whole statement is made, untouched
 * after a failure. Returns 0 or -1. */
int GenerateTransSql(const char* Fseqno, const char* pSrcPrvkey, const char* Fdst1, unsigned long long Fdst1_amount,
                     const char* Fdst2, unsigned long long Fdst2_amount, const char* Fassets, const char* Fattach,
                     const char* Ftime, char* pSql);

/* Signs an information entry. pContent, pNotes: JSON object texts.
 * pSign: out, ZELKORA_SIGN_SIZE bytes, written by the signing step: untouched
 * after a failure before it (a key or JSON text that cannot be read), only zero
 * bytes after a failure in it. Returns 0 or -1. */
int KipSign(const char* pInfoKey, unsigned int nInfoVersion, unsigned int nState, const char* pContent,
            const char* pNotes, const char* pCommitTime, const char* pPrvkey, char* pSign);

/* Verifies the signature of an information entry.
 * Returns 0 verified, 1 not verified, -1 error. */
int KipVerifySign(const char* pInfoKey, unsigned int nInfoVersion, unsigned int nState, const char* pContent,
                  const char* pNotes, const char* pCommitTime, const char* pPubkey, const char* pSign);

/* Command-line program's build only: signs a digest given as nLen bytes of
 * lowercase hexadecimal text, as it stands, without hashing it.
 * pSign: out, ZELKORA_SIGN_SIZE bytes. Returns 0 or -1.
 * Afterwards GetErrorStr() holds "sign_src_text_hex(...)" with the digest text. */
int SignRetString(const char* pPrvkey, const char* pStr, int nLen, char* pSign);

#ifdef __cplusplus
}
#endif

#endif /* ZELKORA_SDK_H */
