// Pickle decoder: protocol 0 and 1 data opcodes into a tree of _st_data nodes.
#ifndef UN_PICKLE_H
#define UN_PICKLE_H

#include <cstdint>

enum stack_type_t : int32_t {
    STK_MARK = 0,
    STK_NIL = 1,
    STK_NONE = 2,
    STK_FREE = 3,
    STK_ALLOC = 4,
    STK_STR = 5,
    STK_UNI = 6,
    STK_UTF = 7,
    STK_INT = 8,
    STK_LONG = 9,
    STK_FLOAT = 10,
    STK_LIST = 11,
    STK_DICT = 12,
    STK_TUPLE = 13,
};

struct _st_data {
    uint32_t stamp;
    stack_type_t type;
    int16_t id;
    int16_t is_signed;
    union {
        int32_t ival;
        double fval;
        struct {
            int32_t s_sz;
            union {
                char *str;
                int32_t l_sz;
            };
            _st_data **items;
        };
    };
    const char *dbg;
};

// Input callbacks installed by the client.
typedef char *(*line_reader_t)(int *len);
typedef char *(*byte_reader_t)(int n, int *len);

// Entry points used by the log reader.
void stk_init_library(void);
void stk_set_buffers(line_reader_t line, byte_reader_t bytes);
// How a parse ended: at STOP or an ending byte (PARSE_OK); at a limit that
// the payload broke (PARSE_MALFORMED); or where memory ran out
// (PARSE_OUT_OF_MEMORY). After the last two the stack holds no decoded value.
enum { PARSE_OK = 0, PARSE_MALFORMED = 1, PARSE_OUT_OF_MEMORY = 2 };
int stk_parse_stream(void);
int stk_parse_item(void);
_st_data *parsing_stack_pop(void);
void print_stack(void);
void stk_cleanup(void);

// Operations that no caller in the programs uses.
int stk_copy_string(char **out, int *len, _st_data *node);
int _stk_equals(_st_data *a, _st_data *b);
int _data_key_find(_st_data *dict, _st_data *key);
void _data_set(_st_data *dict, _st_data *key, _st_data *value);
void remember(const char *label, _st_data *node);
const char *_str_map(unsigned char op);

// Node and table operations, visible for the tests.
_st_data *parsing_data_alloc(stack_type_t type, const char *dbg);
int alloc_list_next(void);
void parsing_stack_push(_st_data *node);
int parsing_stack_marker(void);
void _data_append(_st_data *container, _st_data *item);
void memo_list_set(_st_data *node, int pos);
_st_data *memo_list_get(int pos);
_st_data *_data_dup(_st_data *src);
void free_stack_data(_st_data *node);

// Decoder state, read by the tests.
extern _st_data **gs_head;
extern int gs_alloc_sz;
extern int gs_insert_pos;
extern _st_data **g_memo_list;
extern int g_memo_size;
extern int g_cleanup;
extern _st_data **g_alloc_list;
extern int g_alloc_size;
extern int g_alloc_pos;
extern int READ_OKAY;

#endif
