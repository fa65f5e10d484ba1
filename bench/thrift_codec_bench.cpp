// Encoding and decoding the service's widest records: our generated records against the stock
// `thrift --gen cpp` code of the same definition files, on the same runtime, protocols and buffers.
// Every iteration writes into or reads from a buffer of its own, as every real message does: a buffer's
// count of consumed bytes never runs across messages.
#include <benchmark/benchmark.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "db_thrift_client/thrift_call.h"
#include "db_thrift_client/wire_buffers.h"
#include "stock/velmar_types.h"
#include "velmar_types.h"

namespace {

using apache::thrift::protocol::TProtocol;
using db_thrift_client::MessageReader;
using db_thrift_client::MessageWriter;
using db_thrift_client::Protocol;

constexpr int kRows = 10000;
constexpr int kColumns = 4;

// Row-wise: each row an integer, a real, a text and a null.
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

// Every text field set (the numbers and enumerations keep their declared defaults, which are written too).
::TCopyParams StockCopyParams() {
  ::TCopyParams params;
  params.delimiter = ",";
  params.null_str = "\\N";
  params.quoted = true;
  params.quote = "\"";
  params.escape = "\\";
  params.line_delim = "\n";
  params.array_delim = ",";
  params.array_begin = "{";
  params.array_end = "}";
  params.threads = 8;
  params.s3_access_key = "AKIAEXAMPLEKEY";
  params.s3_secret_key = "secret/key/of/forty/characters/exactly00";
  params.s3_region = "eu-west-1";
  params.geo_layer_name = "layer";
  params.s3_endpoint = "https://s3.example.com";
  params.s3_session_token = std::string(400, 't');
  params.raster_import_bands = "1,2,3";
  return params;
}

// A dashboard whose state is 1 MB of JSON text (quotes to escape in the JSON protocol).
::TDashboard StockDashboard() {
  ::TDashboard dashboard;
  dashboard.dashboard_name = "Sales by region";
  std::string state;
  while (state.size() < (1 << 20)) state += R"j({"chart":"bar","dimension":"region","measure":"sum(amount)"},)j";
  dashboard.dashboard_state = std::move(state);
  dashboard.image_hash = "0123456789abcdef";
  dashboard.update_time = "2026-12-16T10:00:00Z";
  dashboard.dashboard_metadata = R"({"table":"sales","version":3})";
  dashboard.dashboard_id = 42;
  dashboard.dashboard_owner = "admin";
  dashboard.is_dash_shared = true;
  dashboard.dashboard_permissions.view_ = true;
  return dashboard;
}

// A render step's merge data: four levels of eight keys, each leaf a list of four values.
::TRenderStepResult StockRenderStep() {
  ::TRenderStepResult result;
  const auto key = [](int level, int i) { return "level" + std::to_string(level) + "_key" + std::to_string(i); };
  for (int a = 0; a < 8; ++a) {
    for (int b = 0; b < 8; ++b) {
      for (int c = 0; c < 8; ++c) {
        for (int d = 0; d < 8; ++d) {
          auto& leaf = result.merge_data[key(1, a)][key(2, b)][key(3, c)][key(4, d)];
          for (int i = 0; i < 4; ++i) {
            ::TRenderDatum datum;
            datum.type = ::TDatumType::DOUBLE;
            datum.cnt = i;
            datum.value = std::string(16, static_cast<char>('a' + i));
            leaf.push_back(std::move(datum));
          }
        }
      }
    }
  }
  result.execution_time_ms = 12;
  result.render_time_ms = 3;
  result.total_time_ms = 15;
  return result;
}

// Serialized rows with four 4 MB buffers and their small descriptive parts.
::TSerializedRows StockSerializedRows() {
  ::TSerializedRows rows;
  for (int i = 0; i < 4; ++i) {
    std::string buffer(4 << 20, '\0');
    for (size_t j = 0; j < buffer.size(); ++j) buffer[j] = static_cast<char>(j * 31 + i);
    rows.buffer_lengths.push_back(static_cast<int64_t>(buffer.size()));
    rows.buffers.push_back(std::move(buffer));
  }
  rows.buffers_total_size = 16 << 20;
  rows.total_compression_time_ms = 5;
  rows.descriptor.entry_count = 1000;
  rows.descriptor.group_col_widths = {8, 8};
  rows.descriptor.col_slot_context.slot_sizes.resize(4);
  rows.descriptor.col_slot_context.col_to_slot_map = {{0}, {1}, {2, 3}};
  rows.targets.resize(3);
  rows.target_init_vals = {0, 0, 0};
  rows.varlen_buffer = {std::string(1 << 20, 'v')};
  rows.explanation = "serialized for the benchmark";
  return rows;
}

template <class Record>
void WriteRecord(const Record& record, TProtocol& out) {
  if constexpr (requires { record.Write(out); }) {
    record.Write(out);
  } else {
    record.write(&out);
  }
}

template <class Record>
void ReadRecord(Record& record, TProtocol& in) {
  if constexpr (requires { record.Read(in); }) {
    record.SetReadDefaults();
    record.Read(in);
  } else {
    record.read(&in);
  }
}

template <class Record>
std::string Encoded(const Record& record, Protocol protocol) {
  MessageWriter writer(protocol);
  WriteRecord(record, writer.Proto());
  return writer.Take();
}

// Our record holding the very values of the stock one.
template <class Ours, class Stock>
Ours OursOf(const Stock& stock) {
  const std::string bytes = Encoded(stock, Protocol::kBinary);
  MessageReader reader(Protocol::kBinary, bytes);
  Ours ours;
  ReadRecord(ours, reader.Proto());
  return ours;
}

// A failure is the benchmark library's to report: the run goes on with the next benchmark.
template <class Step>
void Measure(benchmark::State& state, size_t bytes_per_iteration, Step step) {
  for (auto _ : state) {
    try {
      step();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_per_iteration));
}

template <class Record>
void Encode(benchmark::State& state, const Record& record, Protocol protocol) {
  const size_t size = Encoded(record, protocol).size();
  Measure(state, size, [&] { benchmark::DoNotOptimize(Encoded(record, protocol)); });
}

template <class Record>
void Decode(benchmark::State& state, const std::string& bytes, Protocol protocol) {
  Measure(state, bytes.size(), [&] {
    MessageReader reader(protocol, bytes);
    Record record;
    ReadRecord(record, reader.Proto());
    benchmark::DoNotOptimize(record);
  });
}

// Registers encode and decode, ours and stock, in both protocols: BM_<Encode|Decode><name>_<Ours|Stock>/<protocol>.
template <class Ours, class Stock>
void RegisterRecord(const std::string& name, const std::function<Stock()>& make) {
  for (Protocol protocol : {Protocol::kBinary, Protocol::kJson}) {
    const std::string suffix = protocol == Protocol::kBinary ? "/binary" : "/json";
    auto stock = std::make_shared<Stock>(make());
    auto ours = std::make_shared<Ours>(OursOf<Ours>(*stock));
    auto bytes = std::make_shared<std::string>(Encoded(*stock, protocol));  // the same bytes for both codecs
    const auto add = [&](const std::string& what, auto run) {
      benchmark::RegisterBenchmark(("BM_" + what + suffix).c_str(), run)->Unit(benchmark::kMicrosecond);
    };
    add("Encode" + name + "_Ours", [=](benchmark::State& s) { Encode(s, *ours, protocol); });
    add("Encode" + name + "_Stock", [=](benchmark::State& s) { Encode(s, *stock, protocol); });
    add("Decode" + name + "_Ours", [=](benchmark::State& s) { Decode<Ours>(s, *bytes, protocol); });
    add("Decode" + name + "_Stock", [=](benchmark::State& s) { Decode<Stock>(s, *bytes, protocol); });
  }
}

void RegisterAll() {
  RegisterRecord<velmar::TQueryResult, ::TQueryResult>("Rows", StockRows);
  RegisterRecord<velmar::TQueryResult, ::TQueryResult>("Columns", StockColumns);
  RegisterRecord<velmar::TCopyParams, ::TCopyParams>("CopyParams", StockCopyParams);
  RegisterRecord<velmar::TDashboard, ::TDashboard>("Dashboard", StockDashboard);
  RegisterRecord<velmar::TRenderStepResult, ::TRenderStepResult>("RenderAggDataMap", StockRenderStep);
  RegisterRecord<velmar::TSerializedRows, ::TSerializedRows>("SerializedRows", StockSerializedRows);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
