// MPEG bitrate and sample-rate tables.
