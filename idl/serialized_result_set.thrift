// Layout of the result sets that aggregator and leaves exchange.
