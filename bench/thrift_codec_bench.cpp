// Encoding and decoding a query result of 10,000 rows: our generated records against the stock
// `thrift --gen cpp` code of the same definition files, on the same runtime, protocol and buffer.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "stock/velmar_types.h"
#include "velmar_types.h"

namespace {

using apache::thrift::protocol::TBinaryProtocolT;
using apache::thrift::transport::TMemoryBuffer;

constexpr int kRows = 10000;
constexpr int kColumns = 4;

// Row-wise: each row an integer, a real, a text and a null.
velmar::TQueryResult OurRows() {
  velmar::TQueryResult result;
  auto& rows = result.row_set.emplace().rows.emplace();
  rows.reserve(kRows);
  for (int r = 0; r < kRows; ++r) {
    auto& cols = rows.emplace_back().cols.emplace();
    for (int c = 0; c < kColumns; ++c) {
      auto& datum = cols.emplace_back();
      auto& val = datum.val.emplace();
      val.int_val = r * 7 + c;
      val.real_val = r * 0.5;
      val.str_val = c == 2 ? "value " + std::to_string(r) : "";
      datum.is_null = c == 3;
    }
  }
  result.nonce = "n";
  return result;
}

::TQueryResult StockRows() {
  ::TQueryResult result;
  result.row_set.rows.reserve(kRows);
  for (int r = 0; r < kRows; ++r) {
    auto& row = result.row_set.rows.emplace_back();
    for (int c = 0; c < kColumns; ++c) {
      auto& datum = row.cols.emplace_back();
      datum.val.int_val = r * 7 + c;
      datum.val.real_val = r * 0.5;
      datum.val.str_val = c == 2 ? "value " + std::to_string(r) : "";
      datum.is_null = c == 3;
    }
  }
  result.nonce = "n";
  return result;
}

// Column-wise (what the server asks for): an integer, a real and a text column.
velmar::TQueryResult OurColumns() {
  velmar::TQueryResult result;
  auto& set = result.row_set.emplace();
  set.is_columnar = true;
  auto& columns = set.columns.emplace(3);
  auto& ints = columns[0].data.emplace().int_col.emplace();
  auto& reals = columns[1].data.emplace().real_col.emplace();
  auto& texts = columns[2].data.emplace().str_col.emplace();
  for (auto& column : columns) column.nulls.emplace(kRows, false);
  for (int r = 0; r < kRows; ++r) {
    ints.push_back(r * 7);
    reals.push_back(r * 0.5);
    texts.push_back("value " + std::to_string(r));
  }
  return result;
}

::TQueryResult StockColumns() {
  ::TQueryResult result;
  result.row_set.is_columnar = true;
  auto& columns = result.row_set.columns;
  columns.resize(3);
  for (auto& column : columns) column.nulls.assign(kRows, false);
  for (int r = 0; r < kRows; ++r) {
    columns[0].data.int_col.push_back(r * 7);
    columns[1].data.real_col.push_back(r * 0.5);
    columns[2].data.str_col.push_back("value " + std::to_string(r));
  }
  return result;
}

struct Wire {
  std::shared_ptr<TMemoryBuffer> buffer = std::make_shared<TMemoryBuffer>(1 << 20);
  TBinaryProtocolT<TMemoryBuffer> protocol{buffer};
};

template <class Record>
void Encode(benchmark::State& state, const Record& record) {
  Wire wire;
  for (auto _ : state) {
    wire.buffer->resetBuffer();
    if constexpr (requires { record.Write(wire.protocol); }) {
      record.Write(wire.protocol);
    } else {
      record.write(&wire.protocol);
    }
    benchmark::DoNotOptimize(wire.buffer->available_read());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * wire.buffer->available_read());
}

template <class Record, class Source>
void Decode(benchmark::State& state, const Source& source) {
  Wire out;
  source.write(&out.protocol);  // the same bytes for both codecs
  std::string bytes = out.buffer->getBufferAsString();
  Wire wire;
  for (auto _ : state) {
    wire.buffer->resetBuffer(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    Record record;
    if constexpr (requires { record.Read(wire.protocol); }) {
      record.SetReadDefaults();
      record.Read(wire.protocol);
    } else {
      record.read(&wire.protocol);
    }
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void BM_EncodeRows_Ours(benchmark::State& state) { Encode(state, OurRows()); }
void BM_EncodeRows_Stock(benchmark::State& state) { Encode(state, StockRows()); }
void BM_DecodeRows_Ours(benchmark::State& state) { Decode<velmar::TQueryResult>(state, StockRows()); }
void BM_DecodeRows_Stock(benchmark::State& state) { Decode<::TQueryResult>(state, StockRows()); }
void BM_EncodeColumns_Ours(benchmark::State& state) { Encode(state, OurColumns()); }
void BM_EncodeColumns_Stock(benchmark::State& state) { Encode(state, StockColumns()); }
void BM_DecodeColumns_Ours(benchmark::State& state) { Decode<velmar::TQueryResult>(state, StockColumns()); }
void BM_DecodeColumns_Stock(benchmark::State& state) { Decode<::TQueryResult>(state, StockColumns()); }

BENCHMARK(BM_EncodeRows_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeRows_Stock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeRows_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeRows_Stock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeColumns_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeColumns_Stock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeColumns_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeColumns_Stock)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
