// Source annotations. They document intent for the Windows code-analysis tools and
// mean nothing to the compiler.
#pragma once

#define _In_
#define _In_opt_
#define _In_z_
// The preprocessor drops the arguments, so they may name parameters declared later in the same
// list.
#define _In_reads_(n)
#define _In_reads_bytes_(n)
#define _In_reads_opt_(n)
#define _In_reads_bytes_opt_(n)
#define _Out_
#define _Out_opt_
#define _Out_writes_(n)
#define _Out_writes_bytes_(n)
#define _Out_writes_opt_(n)
#define _Out_writes_bytes_opt_(n)
#define _Out_writes_bytes_to_(n, m)
#define _Inout_
#define _Inout_opt_
#define _Inout_updates_(n)
#define _Inout_updates_bytes_(n)
#define _Outptr_
#define _Outptr_opt_
#define _Outptr_result_maybenull_
#define _Must_inspect_result_
#define _Use_decl_annotations_
#define _Success_(expr)
// The nested annotation is discarded along with the condition, so neither has to be valid C++.
#define _When_(expr, annotation)
#define _Function_class_(name)
#define _Dispatch_type_(type)
#define _IRQL_requires_(irql)
#define _IRQL_requires_max_(irql)
#define _IRQL_requires_min_(irql)
#define _IRQL_requires_same_
#define _IRQL_raises_(irql)
#define _IRQL_saves_
#define _IRQL_restores_
#define _IRQL_saves_global_(kind, param)
#define _IRQL_restores_global_(kind, param)
#define _IRQL_always_function_min_(irql)
#define _IRQL_always_function_max_(irql)
// The lock annotations check nothing at build or run time here; callers have to keep the stated
// locking themselves.
#define _Requires_lock_held_(lock)
#define _Requires_lock_not_held_(lock)
#define _Acquires_lock_(lock)
#define _Releases_lock_(lock)
#define _Post_satisfies_(expr)
#define _Pre_satisfies_(expr)
#define _Kernel_float_saved_
#define _Kernel_float_restored_
#define _Kernel_float_used_
// The expression is removed, not evaluated. Code must not rely on a side effect inside it, nor
// expect it to act as an assertion.
#define _Analysis_assume_(expr)
#define _Printf_format_string_
#define _Null_terminated_
// Goes on a structure member and adds nothing to the layout; the relation between a buffer and its
// count field is for the reader to keep.
#define _Field_size_(n)
#define _Field_size_bytes_(n)
#define _Field_size_bytes_part_(n, m)
#define _Ret_maybenull_
#define _Post_writable_byte_size_(n)
#define _Notnull_
#define _Maybenull_
#define _Reserved_
#define _Frees_ptr_
#define _Frees_ptr_opt_
#define _Pre_notnull_
#define _Post_invalid_
