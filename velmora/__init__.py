"""velmora: from a seismic-precursor network's database to pandas tables, cleaned series and charts."""
