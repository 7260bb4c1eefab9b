#include "nuvem/enderecos.hpp"
#include "nuvem/firestore.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace sms {
namespace {

using namespace nuvem;
using namespace std::chrono_literals;

config::Credencial cred(std::string project = "proj-1", std::string chip = "chip-9") {
    return {std::move(project), "key+/=", std::move(chip), "0123456789abcdef", "rt", 0};
}

parse::Instante at(const char* text) {
    return *parse::parse_rfc3339(text);
}

TEST(Encoding, SegmentsAndFormValues) {
    EXPECT_EQ(percent_encode_segment("a-b.c_d~9"), "a-b.c_d~9");
    EXPECT_EQ(percent_encode_segment("a/b c?d#e%"), "a%2Fb%20c%3Fd%23e%25");
    EXPECT_EQ(percent_encode_segment("ção"), "%C3%A7%C3%A3o");
    EXPECT_EQ(form_encode("a b+c&d=é"), "a+b%2Bc%26d%3D%C3%A9");
    EXPECT_EQ(form_encode_pairs({{"k", "v 1"}, {"k", "2"}, {"x.y", ""}}), "k=v+1&k=2&x.y=");
    EXPECT_EQ(with_query("/p", {}), "/p");
}

TEST(Endpoints, PublicAddressesAndEmulators) {
    {
        test::EnvGuard a(kAuthEmulatorVar, std::nullopt);
        test::EnvGuard f(kFirestoreEmulatorVar, std::nullopt);
        EXPECT_EQ(identity_toolkit_base(), "https://identitytoolkit.googleapis.com");
        EXPECT_EQ(secure_token_base(), "https://securetoken.googleapis.com");
        EXPECT_EQ(firestore_base(), "https://firestore.googleapis.com");
    }
    {
        // An empty variable counts as unset.
        test::EnvGuard a(kAuthEmulatorVar, "");
        EXPECT_EQ(secure_token_base(), "https://securetoken.googleapis.com");
    }
    test::EnvGuard a(kAuthEmulatorVar, "127.0.0.1:9099");
    test::EnvGuard f(kFirestoreEmulatorVar, "localhost:8080");
    EXPECT_EQ(identity_toolkit_base(), "http://127.0.0.1:9099/identitytoolkit.googleapis.com");
    EXPECT_EQ(secure_token_base(), "http://127.0.0.1:9099/securetoken.googleapis.com");
    EXPECT_EQ(firestore_base(), "http://localhost:8080");
}

TEST(Addresses, EverySegmentEncoded) {
    auto c = cred("my proj/x", "chip/ção?");
    const std::string root = "/v1/projects/my%20proj%2Fx/databases/(default)/documents";
    EXPECT_EQ(documents_root_path(c), root);
    EXPECT_EQ(chipeira_path(c), root + "/chipeiras/chip%2F%C3%A7%C3%A3o%3F");
    EXPECT_EQ(sms_collection_path(c), root + "/chipeiras/chip%2F%C3%A7%C3%A3o%3F/sms");
    EXPECT_EQ(commit_path(c), root + ":commit");
}

TEST(Requests, MethodsAddressesAndQueriesInOrder) {
    test::EnvGuard f(kFirestoreEmulatorVar, std::nullopt);
    const auto c = cred();
    const std::string doc =
        "https://firestore.googleapis.com/v1/projects/proj-1/databases/(default)/documents"
        "/chipeiras/chip-9";
    const auto now = at("2025-03-04T05:06:07.089Z");

    auto status = status_update_request(c, portas_value({}), now, 3);
    EXPECT_EQ(status.method, "PATCH");
    EXPECT_EQ(status.url, doc + "?updateMask.fieldPaths=portas&updateMask.fieldPaths=vistoEm"
                                "&updateMask.fieldPaths=agente&currentDocument.exists=true");
    EXPECT_EQ(status.header("content-type"), "application/json");

    config::SmsPendente sms;
    sms.id = "ab12 cd";
    sms.recebidoEm = "2025-01-31T23:30:00.000Z";
    auto create = sms_create_request(c, sms, now);
    EXPECT_EQ(create.method, "POST");
    EXPECT_EQ(create.url, doc + "/sms?documentId=ab12+cd");

    auto list = sms_list_request(c);
    EXPECT_EQ(list.method, "GET");
    EXPECT_EQ(list.url, doc + "/sms?pageSize=300&mask.fieldPaths=slot");
    EXPECT_TRUE(list.body.empty());

    std::vector<std::string> names{"projects/p/x/1", "projects/p/x/2"};
    auto del = sms_delete_request(c, names);
    EXPECT_EQ(del.method, "POST");
    EXPECT_EQ(del.url, "https://firestore.googleapis.com/v1/projects/proj-1/databases/(default)/"
                       "documents:commit");
    EXPECT_EQ(nlohmann::json::parse(del.body),
              nlohmann::json::parse(
                  R"({"writes":[{"delete":"projects/p/x/1"},{"delete":"projects/p/x/2"}]})"));

    auto gone = chipeira_delete_request(c);
    EXPECT_EQ(gone.method, "DELETE");
    EXPECT_EQ(gone.url, doc);
}

TEST(TypedValues, Encodings) {
    EXPECT_EQ(integer_value(-42).dump(), R"({"integerValue":"-42"})");
    EXPECT_EQ(optional_string_value(std::nullopt).dump(), R"({"nullValue":null})");
    EXPECT_EQ(optional_string_value("x").dump(), R"({"stringValue":"x"})");
    EXPECT_EQ(boolean_value(false).dump(), R"({"booleanValue":false})");
    EXPECT_EQ(map_value(Json::object()).dump(), R"({"mapValue":{"fields":{}}})");
    EXPECT_EQ(array_value(Json::array()).dump(), R"({"arrayValue":{"values":[]}})");
}

TEST(ChipeiraUpdate, ThreeFieldsOnly) {
    const auto portas = portas_value({});
    auto doc = chipeira_update_document(portas, at("2025-03-04T05:06:07.089Z"), 7);
    ASSERT_EQ(doc.size(), 1u);
    const auto& f = doc["fields"];
    EXPECT_EQ(f.size(), 3u);
    EXPECT_EQ(f["portas"], portas);
    EXPECT_EQ(f["vistoEm"].dump(), R"({"timestampValue":"2025-03-04T05:06:07.089Z"})");
    EXPECT_EQ(f["agente"].dump(), R"({"mapValue":{"fields":{"versao":{"stringValue":"1.0.0"},)"
                                  R"("fila":{"integerValue":"7"}}}})");
}

TEST(SlotMap, FullRecord) {
    EstadoSlot p;
    p.slot = 3;
    p.porta = "COM7";
    p.conectada = p.presente = p.simPronto = true;
    p.imsi = "724051234567890";
    p.numero = "+55 (11) 98765-4321";
    p.csq = 17;
    p.creg = 5;
    p.erro = "x";
    auto m = slot_map(p);
    EXPECT_EQ(
        m.dump(),
        R"({"mapValue":{"fields":{"slot":{"integerValue":"3"},"porta":{"stringValue":"COM7"},)"
        R"("presente":{"booleanValue":true},"operadora":{"stringValue":"Claro"},)"
        R"("numero":{"stringValue":"+55 (11) 98765-4321"},)"
        R"("numeroFormatado":{"stringValue":"11-98765-4321"},)"
        R"("imsi":{"stringValue":"724051234567890"},"csq":{"integerValue":"17"},)"
        R"("barras":{"integerValue":"3"},"status":{"stringValue":"Online"},)"
        R"("simPronto":{"booleanValue":true},"erro":{"stringValue":"x"}}}})");
    // The compact text is the change detector: an equal record gives the same text.
    EstadoSlot q = p;
    EXPECT_EQ(portas_value({&p, 1}).dump(), portas_value({&q, 1}).dump());
    q.csq = 18;
    EXPECT_NE(portas_value({&p, 1}).dump(), portas_value({&q, 1}).dump());
}

TEST(SlotMap, EmptyRecordIsAllNulls) {
    auto f = slot_map(EstadoSlot{})["mapValue"]["fields"];
    for (auto key : {"operadora", "numero", "numeroFormatado", "imsi", "csq", "erro"}) {
        EXPECT_EQ(f[key].dump(), R"({"nullValue":null})") << key;
    }
    EXPECT_EQ(f["barras"].dump(), R"({"integerValue":"0"})");
    EXPECT_EQ(f["status"].dump(), R"({"stringValue":"Desconectado"})");
}

TEST(SlotMap, ModuleOperatorWinsOverImsi) {
    EstadoSlot p;
    p.operadora = "Outra";
    p.imsi = "72405000";
    EXPECT_EQ(slot_map(p)["mapValue"]["fields"]["operadora"].dump(), R"({"stringValue":"Outra"})");
}

TEST(SlotMap, StatusText) {
    struct Case {
        bool conectada, sim;
        std::optional<std::uint32_t> creg;
        const char* status;
    };
    for (auto c : {Case{false, true, 1, "Desconectado"}, Case{true, false, 1, "Sem chip"},
                   Case{true, true, 1, "Online"}, Case{true, true, 5, "Online"},
                   Case{true, true, 2, "Offline"}, Case{true, true, std::nullopt, "Offline"}}) {
        EstadoSlot p;
        p.conectada = c.conectada;
        p.simPronto = c.sim;
        p.creg = c.creg;
        EXPECT_EQ(slot_map(p)["mapValue"]["fields"]["status"]["stringValue"], c.status);
    }
}

TEST(OperatorFromImsi, Table) {
    struct Case {
        const char* imsi;
        std::optional<std::string> name;
    };
    for (const auto& c :
         std::vector<Case>{{"72402", "Tim"},        {"72403x", "Tim"},       {"724049", "Tim"},
                           {"72405", "Claro"},      {"72406", "Vivo"},       {"72410", "Vivo"},
                           {"72411", "Vivo"},       {"72423", "Vivo"},       {"72416", "Oi"},
                           {"72424", "Oi"},         {"72431", "Oi"},         {"72415", "Sercomtel"},
                           {"72432", "Algar"},      {"72433", "Algar"},      {"72434", "Algar"},
                           {"72499", std::nullopt}, {"72401", std::nullopt}, {"7240", std::nullopt},
                           {"72505", std::nullopt}, {"", std::nullopt}}) {
        EXPECT_EQ(operator_from_imsi(c.imsi), c.name) << c.imsi;
    }
}

TEST(NumberFormat, Table) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (auto c : {Case{"+55 (11) 98765-4321", "11-98765-4321"},
                   Case{"5511987654321", "11-98765-4321"}, // 13 digits: 55 dropped
                   Case{"551187654321", "11-8765-4321"},   // 12 digits: 55 dropped
                   Case{"(11) 8765-4321", "11-8765-4321"}, // 10 digits
                   Case{"11987654321", "11-98765-4321"},   // 11 digits
                   Case{"441187654321", "44-118765-4321"}, // 12 digits not 55: kept
                   Case{"5587654321", "55-8765-4321"},     // 10 digits starting 55: kept
                   Case{"55123456789", "55-12345-6789"},   // 11 digits: no drop
                   Case{"5512345678", "55-1234-5678"}, Case{"+55 11", "+55 11"},
                   Case{"12345", "12345"}, Case{"1", "1"}, Case{"", ""}, Case{"abc", "abc"}}) {
        EXPECT_EQ(format_number(c.in), c.out) << c.in;
    }
}

TEST(SignalBars, Table) {
    struct Case {
        std::optional<std::uint32_t> csq;
        int bars;
    };
    for (auto c : {Case{std::nullopt, 0}, Case{99, 0}, Case{0, 1}, Case{9, 1}, Case{10, 2},
                   Case{14, 2}, Case{15, 3}, Case{19, 3}, Case{20, 4}, Case{31, 4}}) {
        EXPECT_EQ(signal_bars(c.csq), c.bars);
    }
    EstadoSlot p;
    p.csq = 99;
    EXPECT_EQ(slot_map(p)["mapValue"]["fields"]["csq"].dump(), R"({"integerValue":"99"})");
}

config::SmsPendente sample_sms() {
    config::SmsPendente s;
    s.id = "0123456789abcdef0123456789abcdef";
    s.chipeira = "fedcba9876543210";
    s.slot = 2;
    s.porta = "COM8";
    s.imsi = "724051";
    s.de = "+5511912345678";
    s.texto = "Seu código é 123456";
    s.codigo = "123456";
    s.recebidoEm = "2025-01-31T23:30:00.000Z";
    return s;
}

TEST(SmsDocument, FieldsAndExpiry) {
    auto doc = sms_document(sample_sms(), at("2030-01-01T00:00:00Z"));
    EXPECT_EQ(doc.dump(),
              R"({"fields":{"slot":{"integerValue":"2"},"porta":{"stringValue":"COM8"},)"
              R"("imsi":{"stringValue":"724051"},"numero":{"nullValue":null},)"
              R"("de":{"stringValue":"+5511912345678"},"data":{"nullValue":null},)"
              R"("texto":{"stringValue":"Seu código é 123456"},)"
              R"("codigo":{"stringValue":"123456"},)"
              R"("recebidoEm":{"timestampValue":"2025-01-31T23:30:00.000Z"},)"
              R"("expiraEm":{"timestampValue":"2025-02-01T23:30:00.000Z"}}})");
}

TEST(SmsDocument, ExpiryFromOffsetOrNowAndUnreadableTimeReplaced) {
    auto s = sample_sms();
    s.recebidoEm = "2025-02-28T22:00:00.5-03:00";
    auto f = sms_document(s, at("2030-01-01T00:00:00Z"))["fields"];
    EXPECT_EQ(f["recebidoEm"]["timestampValue"], "2025-02-28T22:00:00.5-03:00");
    EXPECT_EQ(f["expiraEm"]["timestampValue"], "2025-03-02T01:00:00.500Z");

    s.recebidoEm = "ontem";
    f = sms_document(s, at("2030-01-01T12:00:00.250Z"))["fields"];
    EXPECT_EQ(f["recebidoEm"]["timestampValue"], "2030-01-01T12:00:00.250Z");
    EXPECT_EQ(f["expiraEm"]["timestampValue"], "2030-01-02T12:00:00.250Z");
}

TEST(Listing, NamesOfDocumentsThatHaveThem) {
    auto listing = nlohmann::json::parse(
        R"({"documents":[{"name":"a"},{"fields":{}},{"name":7},{"name":"b"},3],"nextPageToken":"x"})");
    EXPECT_EQ(listed_document_names(listing), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(listed_document_names(nlohmann::json::parse("{}")).empty());
    EXPECT_TRUE(listed_document_names(nlohmann::json::parse(R"({"documents":{}})")).empty());
    EXPECT_TRUE(listed_document_names(nlohmann::json::parse("[]")).empty());
}

} // namespace
} // namespace sms
