// Layout of the result sets that aggregator and leaves exchange.

include "common.thrift"

enum TResultSetLayout {
  GroupByPerfectHash = 0,
  GroupByBaselineHash = 1,
  Projection = 2,
  NonGroupedAggregate = 3
}

enum TCountDistinctImplType {
  Invalid = 0,
  Bitmap = 1,
  UnorderedSet = 2
}

enum TAggKind {
  AVG = 0,
  MIN = 1,
  MAX = 2,
  SUM = 3,
  COUNT = 4,
  APPROX_COUNT_DISTINCT = 5,
  SAMPLE = 6,
  SINGLE_VALUE = 7
}

// The layout of a result buffer: its slots, the columns that use them and the count-distinct parameters.

struct TSlotSize {
  1: i16 padded;
  2: i16 logical;
}

struct TColSlotContext {
  1: list<TSlotSize> slot_sizes;
  2: list<list<i32>> col_to_slot_map;
}

struct TCountDistinctDescriptor {
  1: TCountDistinctImplType impl_type;
  2: i64 min_val;
  3: i64 bitmap_sz_bits;
  4: bool approximate;
  5: common.TDeviceType device_type;
  6: i64 sub_bitmap_count;
}

typedef list<TCountDistinctDescriptor> TCountDistinctDescriptors

struct TResultSetBufferDescriptor {
  1: TResultSetLayout layout;
  2: bool keyless;
  3: i32 entry_count;
  4: i32 idx_target_as_key;
  5: i64 min_val;
  6: i64 max_val;
  7: i64 bucket;
  8: list<i16> group_col_widths;
  9: i16 key_bytewidth;
  10: TColSlotContext col_slot_context;
  11: list<i32> target_groupby_indices;
  12: TCountDistinctDescriptors count_distinct_descriptors;
  13: bool force_4byte_float;
}

// Targets and count-distinct sets.

struct TTargetInfo {
  1: bool is_agg;
  2: TAggKind kind;
  3: common.TTypeInfo type;
  4: common.TTypeInfo arg_type;
  5: bool skip_nulls;
  6: bool is_distinct;
}

// The values of a set travel in the order they were added; a set with a value twice cannot be written.
union TCountDistinctSetStorage {
  1: binary bitmap;
  2: set<i64> sparse_set;
}

struct TCountDistinctSet {
  1: TCountDistinctImplType type;
  2: TCountDistinctSetStorage storage;
  3: i64 remote_ptr;
}

// A result set in serialized form.

struct TSerializedRows {
  1: list<binary> buffers;
  2: list<i64> buffer_lengths;
  3: i64 buffers_total_size;
  4: i32 total_compression_time_ms;
  5: TResultSetBufferDescriptor descriptor;
  6: list<TTargetInfo> targets;
  7: list<i64> target_init_vals;
  8: list<binary> varlen_buffer;
  9: list<TCountDistinctSet> count_distinct_sets;
  10: string explanation;
}
