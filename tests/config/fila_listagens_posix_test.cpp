// A write or a removal costs the same with 2,000 SMS waiting as with none: the folder is listed
// once when the queue is first used, and after that only by list_queue.
#include "config/fila.hpp"
#include "config/listagens.hpp"
#include "support/sms_teste.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace sms::config {
namespace {

SmsPendente record(std::string id) {
    return test::sms_record(std::move(id));
}

TEST(FilaListagens, WritesAndRemovalsNeverListTheFolder) {
    test::TempDir tmp;
    for (int i = 0; i < 2000; ++i) {
        auto s = record(new_sms_id());
        test::write_all(tmp / ("20260301140509120_" + s.id + ".json"), sms_to_json(s));
    }
    Notificacao wake;
    ASSERT_TRUE(enqueue_sms(tmp.path(), record(new_sms_id()), wake));
    ASSERT_EQ(test::listings_of(tmp.path()), 1u) << "the index is built from one listing";

    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        ids.push_back(new_sms_id());
        ASSERT_TRUE(enqueue_sms(tmp.path(), record(ids.back()), wake));
        ASSERT_TRUE(enqueue_sms(tmp.path(), record(ids.back()), wake)); // read again
    }
    EXPECT_EQ(test::listings_of(tmp.path()), 1u);

    auto listed = list_queue(tmp.path());
    ASSERT_EQ(listed.size(), 2201u);
    EXPECT_EQ(test::listings_of(tmp.path()), 2u);
    for (const auto& e : listed) {
        remove_from_queue(e.path);
    }
    EXPECT_EQ(test::listings_of(tmp.path()), 2u);
    EXPECT_TRUE(list_queue(tmp.path()).empty());
}

} // namespace
} // namespace sms::config
