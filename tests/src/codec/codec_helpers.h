// Test helpers shared by the codec tests.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "src/codec/codec.h"
#include "src/types/script_value.h"

namespace lumvik::testing {

// The bytes of `value` in the given record form; a failed encode fails the test.
template <class T>
codec::Bytes encoded(const T& value, codec::RecordForm form = codec::RecordForm::Map) {
  auto bytes = codec::encode_message(value, form);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(codec::Bytes{});
}

inline ScriptValue int_value(std::int64_t v) { return ScriptValue{ScriptValue::Int{v}}; }

}  // namespace lumvik::testing
