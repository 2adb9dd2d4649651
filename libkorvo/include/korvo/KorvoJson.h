// The JSON types that cross libkorvo's interface: yajl's tree node and generator handles.
#pragma once

// Same typedefs as yajl's own headers, so that including both is harmless.
typedef struct yajl_val_s* yajl_val;
typedef struct yajl_gen_t* yajl_gen;
