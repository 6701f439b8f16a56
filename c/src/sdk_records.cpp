// The exported record builders: the signed insert statement of a transfer, and the
// signature of an information entry with its check.
//
// A record is a map from field name to text; its canonical text (name "=" text in
// byte order of the names, joined with "&") is what gets signed. JSON-valued fields
// hold the canonical text of their object.
#include <climits>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "json/json.h"
#include "sdk_frame.h"

namespace {

typedef std::map<std::string, std::string> record_t;

// The canonical text of a JSON object text; the empty text is the empty object.
std::string marshal(const char* json) { return CJson(sdk::text_of(json)).Marshal('&'); }

std::string canonical_text(const record_t& record) {
  std::string text;
  for (record_t::const_iterator it = record.begin(); it != record.end(); ++it) {
    if (it != record.begin()) text += '&';
    text += it->first;
    text += '=';
    text += it->second;
  }
  return text;
}

// The signing functions take the length as int; a longer text would be signed or
// checked only in part.
int text_len(const std::string& text, const char* func) {
  if (text.size() > static_cast<size_t>(INT_MAX))
    throw std::overflow_error(std::string(func) + ": the record text of " + std::to_string(text.size()) +
                              " bytes is too long to sign");
  return static_cast<int>(text.size());
}

// ---- transfer record ----

// Column order of t_transaction's insert statement.
const char* const s_columns[] = {"Fseqno", "Fsrc",    "Fdst1", "Fdst1_amount", "Fdst2",  "Fdst2_amount",
                                 "Ftime",  "Fpubkey", "Fsign", "Fassets",      "Fattach"};

// A standard SQL string literal: the text in single quotes, each single quote in it
// doubled and nothing else changed.
void append_literal(std::string& sql, const std::string& text) {
  sql += '\'';
  for (char c : text) {
    if (c == '\'') sql += '\'';
    sql += c;
  }
  sql += '\'';
}

std::string insert_statement(const record_t& values) {
  std::string names;
  std::string literals;
  for (const char* column : s_columns) {
    if (!names.empty()) {
      names += ',';
      literals += ',';
    }
    names += column;
    append_literal(literals, values.at(column));
  }
  return "insert into t_transaction (" + names + ") values (" + literals + ");";
}

// ---- information entry ----

#ifndef ZELKORA_CLI_BUILD

record_t info_entry(const char* pInfoKey, unsigned int nInfoVersion, unsigned int nState, const char* pContent,
                    const char* pNotes, const char* pCommitTime, const std::string& account,
                    const std::string& pubkey) {
  record_t record;
  record["Faccount"] = account;
  record["Fcommit_time"] = sdk::text_of(pCommitTime);
  record["Fcontent"] = marshal(pContent);
  record["Finfo_key"] = sdk::text_of(pInfoKey);
  record["Finfo_version"] = std::to_string(nInfoVersion);
  record["Fnotes"] = marshal(pNotes);
  record["Fpubkey"] = pubkey;
  record["Fstate"] = std::to_string(nState);
  return record;
}

#endif  // ZELKORA_CLI_BUILD

}  // namespace

extern "C" {

int GenerateTransSql(const char* Fseqno, const char* pSrcPrvkey, const char* Fdst1, unsigned long long Fdst1_amount,
                     const char* Fdst2, unsigned long long Fdst2_amount, const char* Fassets, const char* Fattach,
                     const char* Ftime, char* pSql) {
  return sdk::boundary([&] {
    // The statement is written last; a null buffer is refused before any work.
    sdk::require_out(pSql, "GenerateTransSql", "pSql");
    char Fsrc[ZELKORA_ADDR_SIZE] = {0};
    char Fpubkey[ZELKORA_PUBKEY_SIZE] = {0};
    char Fsign[ZELKORA_SIGN_SIZE] = {0};
    // The key is read before any JSON text; each failure keeps its own text in s_error.
    if (GenerateAddrByPrvkey(pSrcPrvkey, Fsrc) != 0) return -1;
    if (GeneratePubkeyByPrvkey(pSrcPrvkey, Fpubkey) != 0) return -1;

    record_t record;
    record["Fassets"] = marshal(Fassets);
    record["Fattach"] = marshal(Fattach);
    record["Fdst1"] = sdk::text_of(Fdst1);
    record["Fdst1_amount"] = std::to_string(Fdst1_amount);
    record["Fdst2"] = sdk::text_of(Fdst2);
    record["Fdst2_amount"] = std::to_string(Fdst2_amount);
    record["Fpubkey"] = Fpubkey;
    record["Fseqno"] = sdk::text_of(Fseqno);
    record["Fsrc"] = Fsrc;
    record["Ftime"] = sdk::text_of(Ftime);

    const std::string text = canonical_text(record);
    if (SignString(pSrcPrvkey, text.data(), text_len(text, "GenerateTransSql"), Fsign) != 0) return -1;

    // The statement stores the attachments as the caller wrote them; the signature
    // covers their canonical form.
    record["Fsign"] = Fsign;
    record["Fassets"] = sdk::text_of(Fassets);
    record["Fattach"] = sdk::text_of(Fattach);
    const std::string sql = insert_statement(record);
    // A cut statement would lose data or not run at all: refuse it whole.
    if (sql.size() > ZELKORA_SQL_SIZE - 1)
      throw std::overflow_error("GenerateTransSql: the statement of " + std::to_string(sql.size()) +
                                " bytes does not fit pSql (at most " + std::to_string(ZELKORA_SQL_SIZE - 1) +
                                " bytes)");
    std::memset(pSql, 0, ZELKORA_SQL_SIZE);
    std::memcpy(pSql, sql.data(), sql.size());
    return 0;
  });
}

#ifndef ZELKORA_CLI_BUILD

int KipSign(const char* pInfoKey, unsigned int nInfoVersion, unsigned int nState, const char* pContent,
            const char* pNotes, const char* pCommitTime, const char* pPrvkey, char* pSign) {
  return sdk::boundary([&] {
    sdk::require_out(pSign, "KipSign", "pSign");
    char account[ZELKORA_ADDR_SIZE] = {0};
    char pubkey[ZELKORA_PUBKEY_SIZE] = {0};
    if (GenerateAddrByPrvkey(pPrvkey, account) != 0) return -1;
    if (GeneratePubkeyByPrvkey(pPrvkey, pubkey) != 0) return -1;
    const std::string text =
        canonical_text(info_entry(pInfoKey, nInfoVersion, nState, pContent, pNotes, pCommitTime, account, pubkey));
    return SignString(pPrvkey, text.data(), text_len(text, "KipSign"), pSign) != 0 ? -1 : 0;
  });
}

int KipVerifySign(const char* pInfoKey, unsigned int nInfoVersion, unsigned int nState, const char* pContent,
                  const char* pNotes, const char* pCommitTime, const char* pPubkey, const char* pSign) {
  return sdk::boundary([&] {
    char account[ZELKORA_ADDR_SIZE] = {0};
    if (GenerateAddrByPubkey(pPubkey, account) != 0) return -1;
    // The key text is signed as given: another encoding of the same point is
    // another entry.
    const std::string text = canonical_text(
        info_entry(pInfoKey, nInfoVersion, nState, pContent, pNotes, pCommitTime, account, sdk::text_of(pPubkey)));
    return VerifySign(pPubkey, text.data(), text_len(text, "KipVerifySign"), pSign);
  });
}

#endif  // ZELKORA_CLI_BUILD

}  // extern "C"
