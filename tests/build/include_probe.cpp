// Compiled by the layering tests with one header named by the build: a
// target may include only the headers of the layers it links.
#include MBRTU_PROBE_HEADER
