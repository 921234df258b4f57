// Which print path a batch entry takes: content kind first, then the payload
// type, then the JSON's shape.
#include <gtest/gtest.h>

#include <string>

#include "service/job_dispatch.h"

namespace kestrovane::service {
namespace {

struct RecognitionCase {
  // Also becomes the last part of the test's name through the generator at the end, so it must be
  // unique and made of letters and digits.
  const char* name;
  std::string content_type;
  std::string payload;
  // The type given by the job itself; when empty, a string `payload_type` inside the document is
  // used instead.
  std::string payload_type;
  ContentRoute route;
};

// Holds the four top-level keys that mark this shape. Only their presence counts: the cases below
// still match when the values are null or 1, but not when one key is missing or when all sit one
// level deeper.
const std::string KOT_SHAPE = R"({"header":{},"kot_title":"K","order_info":{},"items":[]})";
const std::string ORDER_SHAPE = R"({"restaurant":{},"order_info":{},"items":[],"summary":{}})";

class RecognitionTest : public ::testing::TestWithParam<RecognitionCase> {};

TEST_P(RecognitionTest, ChoosesThePrintPath) {
  const RecognitionCase& c = GetParam();
  // Each step decides only if the one before did not. For KOT_SHAPE with the type `KOT`, the kind
  // `text` leads on to parsing, the upper-case type matches nothing, and the four keys then give
  // KOT_BY_SHAPE.
  ContentRecognition recognized = recognize_job_content(c.content_type, c.payload, c.payload_type);
  EXPECT_EQ(recognized.route, c.route);
  // A thermal report and unrecognized JSON are not in this list: their payload parses, yet the
  // document must come back null, so a non-null document cannot serve as a test for valid JSON.
  const bool rendered =
      c.route == ContentRoute::KOT_BY_TYPE || c.route == ContentRoute::KOT_BY_SHAPE ||
      c.route == ContentRoute::ORDER_BY_TYPE || c.route == ContentRoute::ORDER_BY_SHAPE;
  // Renderers get the parsed document; text paths print the payload as received.
  EXPECT_EQ(!recognized.document.is_null(), rendered);
}

// Several cases fix which rule wins. A known type is taken without looking at the document, so
// `42` with `order` is ORDER_BY_TYPE. A document with the keys of both shapes goes to the KOT
// path. JSON must fill the whole payload apart from white space: ` 12 ` is a JSON number without a
// print path, while KOT_SHAPE followed by ` x` is plain text even with the type `kot`.
INSTANTIATE_TEST_SUITE_P(
    ContentKindsAndShapes, RecognitionTest,
    ::testing::Values(
        RecognitionCase{"Pdf", "pdf", "https://x/a.pdf", "kot", ContentRoute::PDF},
        RecognitionCase{"Image", "image", "https://x/a.png", "", ContentRoute::IMAGE},
        RecognitionCase{"KindsAreCaseSensitiveImage", "Image", "https://x/a.png", "",
                        ContentRoute::NO_VALID_CONTENT},
        RecognitionCase{"KindsAreCaseSensitivePdf", "PDF", "https://x/a.pdf", "",
                        ContentRoute::NO_VALID_CONTENT},
        RecognitionCase{"EmptyKind", "", "Hello", "", ContentRoute::NO_VALID_CONTENT},
        RecognitionCase{"KindIsNotTrimmed", "text ", "Hello", "", ContentRoute::NO_VALID_CONTENT},
        RecognitionCase{"TextThatIsNoJsonIgnoresTheType", "text", "Hello", "kot",
                        ContentRoute::PLAIN_TEXT},
        RecognitionCase{"DocumentOwnTypeWhenJobHasNone", "text",
                        R"({"payload_type":"order","items":[]})", "", ContentRoute::ORDER_BY_TYPE},
        RecognitionCase{"JobTypeWinsOverDocumentType", "text",
                        R"({"payload_type":"order","items":[]})", "kot", ContentRoute::KOT_BY_TYPE},
        RecognitionCase{"DocumentTypeMustBeAString", "text", R"({"payload_type":7})", "",
                        ContentRoute::UNRECOGNIZED_JSON},
        RecognitionCase{"KotTypeWithAnyDocument", "text", "[1,2]", "kot",
                        ContentRoute::KOT_BY_TYPE},
        RecognitionCase{"OrderTypeWithAnyDocument", "text", "42", "order",
                        ContentRoute::ORDER_BY_TYPE},
        RecognitionCase{"ThermalReport", "text", R"({"a": 1})", "thermal_report",
                        ContentRoute::THERMAL_REPORT},
        RecognitionCase{"UpperCaseTypeFallsBackToShape", "text", KOT_SHAPE, "KOT",
                        ContentRoute::KOT_BY_SHAPE},
        RecognitionCase{"KotShape", "text", KOT_SHAPE, "", ContentRoute::KOT_BY_SHAPE},
        RecognitionCase{"KotShapeWithNullHeader", "text",
                        R"({"header":null,"kot_title":"K","order_info":{},"items":[]})", "",
                        ContentRoute::KOT_BY_SHAPE},
        RecognitionCase{"KotShapeComesFirst", "text",
                        R"({"header":1,"kot_title":1,"order_info":1,"items":1,"restaurant":1,)"
                        R"("summary":1})",
                        "", ContentRoute::KOT_BY_SHAPE},
        RecognitionCase{"OrderShape", "text", ORDER_SHAPE, "other", ContentRoute::ORDER_BY_SHAPE},
        RecognitionCase{"ThreeKotKeysAreNotEnough", "text",
                        R"({"header":1,"kot_title":1,"order_info":1})", "",
                        ContentRoute::UNRECOGNIZED_JSON},
        RecognitionCase{"NestedKeysDoNotCount", "text", R"({"x":)" + KOT_SHAPE + "}", "",
                        ContentRoute::UNRECOGNIZED_JSON},
        RecognitionCase{"Array", "text", R"([{"header":1}])", "", ContentRoute::UNRECOGNIZED_JSON},
        RecognitionCase{"String", "text", R"("hello")", "", ContentRoute::UNRECOGNIZED_JSON},
        RecognitionCase{"Number", "text", " 12 \n", "", ContentRoute::UNRECOGNIZED_JSON},
        RecognitionCase{"TrailingTextMakesItNoJson", "text", KOT_SHAPE + " x", "kot",
                        ContentRoute::PLAIN_TEXT}),
    [](const ::testing::TestParamInfo<RecognitionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrovane::service
