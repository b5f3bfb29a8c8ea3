"""The test database: the sample observation database of velmora_support.sampledb,
started once per test session by the fixtures of tests/conftest.py."""
from velmora_support.sampledb import (  # noqa: F401
    DATA_PLANS,
    DATA_START,
    DATA_TABLES,
    DICTIONARY,
    DICTIONARY_COLUMNS,
    GAP_MARKER,
    SAMPLES_PER_DAY,
    OracleBindCursor,
    Server,
    ServerError,
    create_table,
    generate_data_tables,
    generate_dictionary,
    oracle_binds_to_pyformat,
    start_server,
)
