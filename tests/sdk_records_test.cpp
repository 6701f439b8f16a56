// The record builders: the signed transfer statement, run in a real SQLite
// database, and the signature of an information entry.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Zelkora_SDK.h"
#include "crypto.h"
#include "json/json.h"
#include "scratch_dir.h"
#include "shell_word.h"

namespace {

// Private scalars 1 and 2 with the compressed point G and the well-known address of
// private key 1.
const char s_prv1[] = "AQ==";
const char s_pub1[] = "Anm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeY";
const char s_addr1[] = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH";
const char s_pub1_uncompressed[] =
    "BHm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeYSDradyajxGVdpPv8DhEIqP0XtEimhVQZnEfQj/sQ1Lg=";
const char s_prv2[] = "Ag==";
const char s_pub2[] = "AsYEf5RB7X1tMEVAbpXAfNhcd45LjO88p6usCblccJ7l";

const char s_bad_base64[] =
    "[crypto:code_64_b:620][invalid_argument]:This contains characters not legal in a base64 encoded string.";

const char s_columns[] = "Fseqno,Fsrc,Fdst1,Fdst1_amount,Fdst2,Fdst2_amount,Ftime,Fpubkey,Fsign,Fassets,Fattach";

// The standard library's own text for a string made from a null pointer.
std::string null_text() {
  const char* volatile none = nullptr;
  try {
    std::string text(none);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

std::string unhex(const std::string& hex) {
  std::string bytes;
  crypto::code_16_b(hex.data(), hex.size(), bytes);
  return bytes;
}

// The text that the last signing or verification of this thread signed, read back
// from its note.
std::string signed_text() {
  const std::string note = GetErrorStr();
  const std::string head = "sign_src_text_hex(";
  if (note.compare(0, head.size(), head) != 0 || note.back() != ')') return "no note: " + note;
  return unhex(note.substr(head.size(), note.size() - head.size() - 1));
}

struct Transfer {
  const char* seqno;
  const char* dst1;
  unsigned long long amount1;
  const char* dst2;
  unsigned long long amount2;
  const char* assets;
  const char* attach;
  const char* time;
};

// A caller's statement buffer, filled with 'x' so that any write shows.
struct SqlBuffer {
  char bytes[ZELKORA_SQL_SIZE];
  SqlBuffer() { std::memset(bytes, 'x', sizeof bytes); }
  bool untouched() const { return std::string(bytes, sizeof bytes) == std::string(sizeof bytes, 'x'); }
  std::string text() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }
  bool zero_after_text() const {
    const size_t n = strnlen(bytes, sizeof bytes);
    return n < sizeof bytes && std::string(bytes + n, sizeof bytes - n) == std::string(sizeof bytes - n, '\0');
  }
};

int build(const Transfer& t, SqlBuffer& sql, const char* prvkey = s_prv1) {
  errno = 0;
  return GenerateTransSql(t.seqno, prvkey, t.dst1, t.amount1, t.dst2, t.amount2, t.assets, t.attach, t.time, sql.bytes);
}

// The signature literal of a statement: the one that follows the public key's.
std::string sign_in(const std::string& sql, const std::string& pubkey) {
  const std::string before = "'" + pubkey + "','";
  const size_t at = sql.find(before);
  if (at == std::string::npos) return "";
  const size_t begin = at + before.size();
  return sql.substr(begin, sql.find('\'', begin) - begin);
}

bool looks_like_sign(const std::string& sign) {
  std::string der;
  crypto::code_64_b(sign.data(), sign.size(), der);
  // 96 characters for a DER signature of 70 to 72 bytes; fewer when r or s is short.
  return sign.size() >= 88 && sign.size() <= 96 && der.size() >= 8 && der[0] == '\x30';
}

// ---- the canonical text and the statement ----

TEST(GenerateTransSqlTest, SignsTheCanonicalTextAndWritesTheStatement) {
  const std::string head =
      std::string("insert into t_transaction (") + s_columns + ") values ('7','" + s_addr1 + "','A1','100','','0','";
  const std::string tail = "&Fpubkey=" + std::string(s_pub1) + "&Fseqno=7&Fsrc=" + s_addr1 + "&Ftime=";
  const struct {
    const char* assets;
    const char* attach;
    const char* time;
    std::string text;  // signed
    std::string sql;   // after the head; SIGN stands for the signature
  } cases[] = {
      {R"({"n":2,"id":"x1"})", "", "2018-01-02 03:04:05",
       "Fassets=id=x1&n=2&Fattach=&Fdst1=A1&Fdst1_amount=100&Fdst2=&Fdst2_amount=0" + tail + "2018-01-02 03:04:05",
       "2018-01-02 03:04:05','" + std::string(s_pub1) + R"(','SIGN','{"n":2,"id":"x1"}','');)"},
      {R"({ "id" : "x1", "n" : 2 })", "", "2018-01-02 03:04:05",
       "Fassets=id=x1&n=2&Fattach=&Fdst1=A1&Fdst1_amount=100&Fdst2=&Fdst2_amount=0" + tail + "2018-01-02 03:04:05",
       "2018-01-02 03:04:05','" + std::string(s_pub1) + R"(','SIGN','{ "id" : "x1", "n" : 2 }','');)"},
      {"", "", "t", "Fassets=&Fattach=&Fdst1=A1&Fdst1_amount=100&Fdst2=&Fdst2_amount=0" + tail + "t",
       "t','" + std::string(s_pub1) + "','SIGN','','');"},
      {"{}", R"({"b":[1,"x"],"a":{"z":true}})", "it's",
       "Fassets=&Fattach=a=z=true&b=1,x&Fdst1=A1&Fdst1_amount=100&Fdst2=&Fdst2_amount=0" + tail + "it's",
       "it''s','" + std::string(s_pub1) + R"(','SIGN','{}','{"b":[1,"x"],"a":{"z":true}}');)"},
  };
  for (const auto& c : cases) {
    SqlBuffer sql;
    ASSERT_EQ(build({"7", "A1", 100, "", 0, c.assets, c.attach, c.time}, sql), 0) << GetErrorStr();
    EXPECT_EQ(signed_text(), c.text);
    const std::string statement = sql.text();
    const std::string sign = sign_in(statement, s_pub1);
    EXPECT_TRUE(looks_like_sign(sign)) << statement;
    std::string expected = head + c.sql;
    expected.replace(expected.find("SIGN"), 4, sign);
    EXPECT_EQ(statement, expected);
    EXPECT_TRUE(sql.zero_after_text());
    EXPECT_EQ(VerifySign(s_pub1, c.text.data(), static_cast<int>(c.text.size()), sign.c_str()), 0) << GetErrorStr();
  }
}

TEST(GenerateTransSqlTest, FailuresLeaveTheStatementBufferUntouched) {
  const struct {
    const char* prvkey;
    const char* seqno;
    const char* assets;
    const char* attach;
    std::string error;
  } cases[] = {
      {s_prv1, "7", "[1]", "", "Unexpected token: ["},
      {s_prv1, "7", "1", "", "Unexpected token: 1"},
      {s_prv1, "7", R"("x")", "", "Unexpected token: x"},
      {s_prv1, "7", R"({"a":1} x)", "", "Unexpected character in stream: x"},
      {s_prv1, "7", R"({"a":1}{})", "", "Expected End of token stream; found {"},
      {s_prv1, "7", " ", "", "Unexpected End of token stream"},
      {s_prv1, "7", "{}", "[]", "Unexpected token: ["},
      // The key is read before any JSON text.
      {"A@==", "7", "[1]", "[]", s_bad_base64},
      {nullptr, "7", "[1]", "[]", null_text()},
      {s_prv1, nullptr, "{}", "{}", null_text()},
      {s_prv1, "7", nullptr, "{}", null_text()},
  };
  for (const auto& c : cases) {
    SqlBuffer sql;
    EXPECT_EQ(build({c.seqno, "A1", 1, "B2", 2, c.assets, c.attach, "t"}, sql, c.prvkey), -1);
    EXPECT_EQ(GetErrorStr(), c.error) << (c.assets ? c.assets : "null");
    EXPECT_TRUE(sql.untouched());
  }
  EXPECT_EQ(GenerateTransSql("7", s_prv1, "A1", 1, "B2", 2, "{}", "{}", "t", nullptr), -1);
  EXPECT_STREQ(GetErrorStr(), "GenerateTransSql: the output buffer pSql is null");
}

// ---- a real database ----

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
typedef std::unique_ptr<sqlite3, DbCloser> Db;
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
typedef std::unique_ptr<sqlite3_stmt, StmtFinalizer> Stmt;

// An in-memory database with an empty t_transaction of eleven text columns.
Db transaction_db() {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) ADD_FAILURE() << "sqlite3_open";
  Db owner(db);
  const char* create =
      "create table t_transaction (Fseqno text, Fsrc text, Fdst1 text, Fdst1_amount text, Fdst2 text, "
      "Fdst2_amount text, Ftime text, Fpubkey text, Fsign text, Fassets text, Fattach text);";
  EXPECT_EQ(sqlite3_exec(db, create, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  return owner;
}

// Every row of a query, each value as its bytes.
std::vector<std::vector<std::string>> rows_of(sqlite3* db, const std::string& query) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
    return rows;
  }
  Stmt stmt(raw);
  while (sqlite3_step(raw) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
      const char* bytes = static_cast<const char*>(sqlite3_column_blob(raw, i));
      row.emplace_back(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(raw, i)));
    }
    rows.push_back(row);
  }
  return rows;
}

// The canonical text of a transfer, rebuilt from the values of its row.
std::string canonical_of_row(const std::vector<std::string>& r) {
  return "Fassets=" + CJson(r[9]).Marshal('&') + "&Fattach=" + CJson(r[10]).Marshal('&') + "&Fdst1=" + r[2] +
         "&Fdst1_amount=" + r[3] + "&Fdst2=" + r[4] + "&Fdst2_amount=" + r[5] + "&Fpubkey=" + r[7] + "&Fseqno=" + r[0] +
         "&Fsrc=" + r[1] + "&Ftime=" + r[6];
}

// The openssl command as the outside verifier, in a directory of its own.
class OutsideVerifier {
 public:
  // Whether `openssl dgst -sha256 -verify` accepts the base64 DER signature of the
  // text for the base64 compressed public key; its output otherwise.
  std::string verify(const std::string& pubkey, const std::string& text, const std::string& sign) const {
    // SubjectPublicKeyInfo of a compressed secp256k1 point: id-ecPublicKey,
    // secp256k1, then the 33 bytes as a BIT STRING.
    std::string spki("\x30\x36\x30\x10\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x05\x2b\x81\x04\x00\x0a\x03\x22\x00",
                     23);
    std::string point, der, pem;
    crypto::code_64_b(pubkey.data(), pubkey.size(), point);
    crypto::code_64_b(sign.data(), sign.size(), der);
    spki += point;
    crypto::code_b_64(spki.data(), spki.size(), pem);
    write("pub.pem",
          "-----BEGIN PUBLIC KEY-----\n" + pem.substr(0, 64) + "\n" + pem.substr(64) + "\n-----END PUBLIC KEY-----\n");
    write("text.bin", text);
    write("sign.der", der);
    const std::string command = "openssl dgst -sha256 -verify " + word("pub.pem") + " -signature " + word("sign.der") +
                                " " + word("text.bin") + " >" + word("out") + " 2>&1";
    const int rc = std::system(command.c_str());
    const std::string out = read("out");
    return rc == 0 && out == "Verified OK\n" ? "verified" : out;
  }

 private:
  std::string path(const char* name) const { return (m_dir / name).string(); }
  std::string word(const char* name) const { return shell_word(path(name)); }
  void write(const char* name, const std::string& bytes) const { std::ofstream(path(name), std::ios::binary) << bytes; }
  std::string read(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Removed however the test ends, also when it is killed; openssl, run through a shell,
  // holds the guard's end while it writes into the folder.
  const peers::scratch_dir m_dir{"sdk_records", true};
};

TEST(GenerateTransSqlTest, HostileValuesComeBackFromTheDatabaseByteForByte) {
  const char drop[] = "'); DROP TABLE t_transaction; --";
  const Transfer cases[] = {
      {"it's", drop, ULLONG_MAX, "C:\\dir\\", 0, R"({"q":"say \"hi\" it's","p":"back\\"})",
       R"({"sql":"'); DROP TABLE t_transaction; --"})", "2018-01-02 03:04:05;\n'';"},
      {"\xE5\xBA\x8F-1", "\xC3\xA9'\xC3\xB1", 1, "line1\nline2\r\n", 18446744073709551614ull,
       R"({"名":"值\"'","u":"\u00e9\\"})", "", "\\"},
      {"'", "''", 0, "\\'", 10, "{}", R"({"a":["'",";","\\",{"k":"\";--"}]})", "';"},
      {drop, "a;b;c", 42, drop, 43, R"({"x":"\\';"})", R"({"x":"\\';"})", drop},
  };
  const OutsideVerifier openssl;
  for (const Transfer& t : cases) {
    SqlBuffer sql;
    ASSERT_EQ(build(t, sql), 0) << GetErrorStr();
    Db db = transaction_db();
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db.get(), sql.bytes, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);

    EXPECT_EQ(rows_of(db.get(), "select name from sqlite_master where type = 'table'"),
              (std::vector<std::vector<std::string>>{{"t_transaction"}}));
    const auto rows = rows_of(db.get(), std::string("select ") + s_columns + " from t_transaction");
    ASSERT_EQ(rows.size(), 1u) << sql.text();
    const std::vector<std::string>& row = rows[0];
    const std::vector<std::string> expected = {
        t.seqno, s_addr1,  t.dst1,  std::to_string(t.amount1), t.dst2, std::to_string(t.amount2), t.time, s_pub1,
        row[8],  t.assets, t.attach};
    EXPECT_EQ(row, expected);

    // The signature read back verifies over the text rebuilt from the row.
    const std::string text = canonical_of_row(row);
    EXPECT_EQ(VerifySign(s_pub1, text.data(), static_cast<int>(text.size()), row[8].c_str()), 0) << GetErrorStr();
    EXPECT_EQ(openssl.verify(s_pub1, text, row[8]), "verified");
  }
}

// The outside verifier's folder goes also when the test's process group is killed (as
// ctest's is by hand or on a timeout): the test is killed while openssl, which has just
// written into the folder, holds it.
TEST(GenerateTransSqlTest, KilledDatabaseTestLeavesNothing) {
  const peers::killed_test killed = peers::kill_after_openssl(
      "GenerateTransSqlTest.HostileValuesComeBackFromTheDatabaseByteForByte", "sdk_records_killed");
  ASSERT_TRUE(killed.midway) << "openssl did not run in 10 s; status " << killed.status;
  EXPECT_EQ(killed.left, "");
}

// ---- the size of the statement buffer ----

TEST(GenerateTransSqlTest, TheLargestStatementFitsWholeAndOneByteMoreFails) {
  // The statement grows by one byte with each byte of Fdst1; the signature's text
  // is 96 characters, or 92 for the rare shorter DER encoding.
  SqlBuffer probe;
  ASSERT_EQ(build({"7", "", 1, "B", 2, "{}", "", "t"}, probe), 0) << GetErrorStr();
  const size_t without_sign = probe.text().size() - sign_in(probe.text(), s_pub1).size();
  const size_t largest = ZELKORA_SQL_SIZE - 1 - without_sign - 96;

  const std::string fits(largest, 'a');
  SqlBuffer sql;
  for (int tries = 0; tries < 50; ++tries) {
    ASSERT_EQ(build({"7", fits.c_str(), 1, "B", 2, "{}", "", "t"}, sql), 0) << GetErrorStr();
    if (sign_in(sql.text(), s_pub1).size() == 96) break;
  }
  ASSERT_EQ(sql.text().size(), ZELKORA_SQL_SIZE - 1u);
  EXPECT_EQ(sql.bytes[ZELKORA_SQL_SIZE - 1], '\0');
  Db db = transaction_db();
  ASSERT_EQ(sqlite3_exec(db.get(), sql.bytes, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
  const auto rows = rows_of(db.get(), "select Fdst1, Fattach from t_transaction");
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{fits, ""}}));

  // One byte over, also when the byte is the second of a doubled quote.
  for (const std::string& dst1 : {std::string(largest + 1, 'a'), std::string(largest - 1, 'a') + "'"}) {
    int result = 0;
    for (int tries = 0; tries < 50 && result == 0; ++tries) {
      SqlBuffer big;
      result = build({"7", dst1.c_str(), 1, "B", 2, "{}", "", "t"}, big);
      if (result == 0) {
        EXPECT_LT(sign_in(big.text(), s_pub1).size(), 96u) << "only a short signature lets it fit";
      } else {
        EXPECT_TRUE(big.untouched());
      }
    }
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(GetErrorStr(), "GenerateTransSql: the statement of 8192 bytes does not fit pSql (at most 8191 bytes)");
  }
}

// ---- information entries ----

struct Entry {
  const char* key;
  unsigned int version;
  unsigned int state;
  const char* content;
  const char* notes;
  const char* time;
};

const Entry s_entry = {"key-1", 3, 7, R"({"b":"x","a":1})", "", "2018-01-02 03:04:05"};

std::string kip_sign(const Entry& e, const char* prvkey, int* result) {
  char sign[ZELKORA_SIGN_SIZE];
  std::memset(sign, 'x', sizeof sign);
  errno = 0;
  *result = KipSign(e.key, e.version, e.state, e.content, e.notes, e.time, prvkey, sign);
  return std::string(sign, sizeof sign);
}

int kip_verify(const Entry& e, const char* pubkey, const char* sign) {
  errno = 0;
  return KipVerifySign(e.key, e.version, e.state, e.content, e.notes, e.time, pubkey, sign);
}

TEST(KipSignTest, SignsTheEntryAndVerifiesOnlyTheSameEntry) {
  int result = -1;
  const std::string buf = kip_sign(s_entry, s_prv1, &result);
  ASSERT_EQ(result, 0) << GetErrorStr();
  const std::string text = std::string("Faccount=") + s_addr1 +
                           "&Fcommit_time=2018-01-02 03:04:05&Fcontent=a=1&b=x&Finfo_key=key-1&Finfo_version=3"
                           "&Fnotes=&Fpubkey=" +
                           s_pub1 + "&Fstate=7";
  EXPECT_EQ(signed_text(), text);
  const std::string sign = buf.substr(0, buf.find('\0'));
  EXPECT_TRUE(looks_like_sign(sign)) << sign;
  EXPECT_EQ(buf.find_first_not_of('\0', sign.size()), std::string::npos);
  EXPECT_EQ(OutsideVerifier().verify(s_pub1, text, sign), "verified");

  const struct {
    Entry entry;
    const char* pubkey;
    int result;
  } cases[] = {
      {s_entry, s_pub1, 0},
      {{"key-1", 3, 7, R"({ "a" : 1, "b" : "x" })", "{}", "2018-01-02 03:04:05"}, s_pub1, 0},
      {{"key-1", 3, 8, R"({"b":"x","a":1})", "", "2018-01-02 03:04:05"}, s_pub1, 1},
      {{"key-1", 4, 7, R"({"b":"x","a":1})", "", "2018-01-02 03:04:05"}, s_pub1, 1},
      {{"key-2", 3, 7, R"({"b":"x","a":1})", "", "2018-01-02 03:04:05"}, s_pub1, 1},
      {{"key-1", 3, 7, R"({"b":"y","a":1})", "", "2018-01-02 03:04:05"}, s_pub1, 1},
      {{"key-1", 3, 7, R"({"b":"x","a":1})", R"({"n":1})", "2018-01-02 03:04:05"}, s_pub1, 1},
      {{"key-1", 3, 7, R"({"b":"x","a":1})", "", "2018-01-02 03:04:06"}, s_pub1, 1},
      // The same point, written uncompressed, is another Fpubkey and Faccount.
      {s_entry, s_pub1_uncompressed, 1},
      {s_entry, s_pub2, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kip_verify(c.entry, c.pubkey, sign.c_str()), c.result)
        << c.entry.key << " " << c.entry.version << " " << c.entry.state << " " << c.entry.content << " " << c.pubkey;
    EXPECT_EQ(std::string(GetErrorStr()).rfind("sign_src_text_hex(", 0), 0u) << "the note: " << GetErrorStr();
  }

  // Another signer's entry verifies under its own key only.
  const std::string other = kip_sign(s_entry, s_prv2, &result);
  ASSERT_EQ(result, 0);
  const std::string other_sign = other.substr(0, other.find('\0'));
  EXPECT_EQ(kip_verify(s_entry, s_pub2, other_sign.c_str()), 0);
  EXPECT_EQ(kip_verify(s_entry, s_pub1, other_sign.c_str()), 1);
}

TEST(KipSignTest, Failures) {
  const Entry bad_content = {"key-1", 3, 7, R"({"a":1}])", "", "t"};
  const Entry bad_notes = {"key-1", 3, 7, "{}", "[]", "t"};
  const struct {
    Entry entry;
    const char* prvkey;
    std::string error;
  } cases[] = {
      {bad_content, s_prv1, "Expected End of token stream; found ]"},
      {bad_notes, s_prv1, "Unexpected token: ["},
      {bad_content, "A@==", s_bad_base64},  // the key first
      {{nullptr, 3, 7, "{}", "{}", "t"}, s_prv1, null_text()},
      {{"key-1", 3, 7, "{}", "{}", nullptr}, s_prv1, null_text()},
      {s_entry, nullptr, null_text()},
  };
  for (const auto& c : cases) {
    int result = 0;
    const std::string buf = kip_sign(c.entry, c.prvkey, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(GetErrorStr(), c.error);
    EXPECT_EQ(buf, std::string(ZELKORA_SIGN_SIZE, 'x')) << "untouched";
  }
  EXPECT_EQ(KipSign("k", 1, 1, "{}", "{}", "t", s_prv1, nullptr), -1);
  EXPECT_STREQ(GetErrorStr(), "KipSign: the output buffer pSign is null");
}

TEST(KipVerifySignTest, Failures) {
  int result = -1;
  const std::string buf = kip_sign(s_entry, s_prv1, &result);
  ASSERT_EQ(result, 0);
  const std::string good = buf.substr(0, buf.find('\0'));
  const struct {
    Entry entry;
    const char* pubkey;
    const char* sign;
    std::string error;  // what the text begins with: OpenSSL's own words may follow
  } cases[] = {
      {s_entry, "A@==", good.c_str(), s_bad_base64},
      {{"key-1", 3, 7, "{\"a\":}", "", "t"}, s_pub1, good.c_str(), "Unexpected token: }"},
      {{"key-1", 3, 7, "{}", "{} x", "t"}, "A@==", good.c_str(), s_bad_base64},  // the key first
      {s_entry, s_pub1, "AAAA", "[crypto:eckey_verify:941][crypto_error]:sig(0x(nil))"},
      {s_entry, s_pub1, nullptr, null_text()},
      {s_entry, nullptr, good.c_str(), null_text()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kip_verify(c.entry, c.pubkey, c.sign), -1);
    EXPECT_EQ(std::string(GetErrorStr()).substr(0, c.error.size()), c.error);
  }
}

}  // namespace
