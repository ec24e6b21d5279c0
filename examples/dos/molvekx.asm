; MOLVEKX.COM: the DOS side's steps of the exchange with molvek, for MOLVEK.BAT: each
; step either happens whole or leaves every file as it was, and a killed call is finished by the next.
;
;   MOLVEKX PUT batch     adds the batch to the queue MOLVEK.QUE, then deletes it
;   MOLVEKX WAIT [secs]   waits while MOLVEK.OUT exists (300 seconds at most by default)
;   MOLVEKX TAKE replies  takes up MOLVEK.IN: into the directory replies as the next
;                         REPnnnn.MSG, or added to the file replies
;   MOLVEKX SEND          hands the queue over as MOLVEK.OUT when there is none
;
; Exit codes (ERRORLEVEL), which MOLVEK.BAT turns into words:
;   0 done; 1 usage; 2 a write failed or did not read back as written (a full disk):
;   nothing changed; 3 a file has text after a control-Z: it is kept as it is;
;   4 MOLVEK.OUT still exists after the wait; 5 no free REPnnnn.MSG name;
;   6 a file could not be opened, read, renamed or deleted.
;
; Text is joined as DOS reads it: each file up to its first control-Z (what follows
; one may be padding only: control-Z, NUL, blanks, line ends), and ended with CR LF
; where its last line has no line end. A join writes a new file beside its target,
; reads it back against its sources, and only then renames it into place:
;   T + S -> N (written, closed, read back) -> V -> delete S, delete T, V -> T
; At its start every call removes an N (never complete) and finishes a V (complete),
; so a call killed at any point loses nothing and adds nothing twice.
;
; Build: nasm -f bin -o MOLVEKX.COM molvekx.asm

        org 100h
        cpu 8086

BUFSZ   equ 8192
CTRL_Z  equ 1Ah
TICKS_PER_10S equ 182           ; BIOS timer ticks in ten seconds

E_USAGE equ 1
E_WRITE equ 2
E_CTRLZ equ 3
E_WAIT  equ 4
E_NAMES equ 5
E_FILE  equ 6

start:
        cld
        call parse_command
        mov si, verb
        mov di, w_put
        call same_word
        je do_put
        mov di, w_wait
        call same_word
        je do_wait
        mov di, w_take
        call same_word
        je do_take
        mov di, w_send
        call same_word
        je do_send
usage:
        mov dx, m_usage
        call say
        mov al, E_USAGE
        jmp quit

; ---------------------------------------------------------------- PUT batch

do_put:
        call recover_queue
        mov dx, n_bch           ; a batch taken by a killed call comes first
        call exists
        jc .batch
        call fold_claimed
.batch:
        cmp byte [arg], 0
        je usage
        mov dx, arg
        call exists
        jc done                 ; no batch: nothing to hand over
        test cl, 10h
        jnz .not_a_file
        mov dx, arg             ; taken by a rename: the BBS cannot add to it meanwhile
        mov di, n_bch
        call rename
        jc .cannot_take
        mov word [claim_from], n_bch
        mov word [claim_to], arg
        call fold_claimed
        jmp done
.not_a_file:
        mov si, arg
        mov dx, m_not_file
        jmp fail_file
.cannot_take:
        mov si, arg
        mov dx, m_rename
        jmp fail_file

; Joins MOLVEK.BCH onto the queue.
fold_claimed:
        mov word [j_target], n_que
        mov word [j_source], n_bch
        mov word [j_new], n_qun
        mov word [j_done], n_quv
        jmp join

recover_queue:
        mov word [j_target], n_que
        mov word [j_source], n_bch
        mov word [j_new], n_qun
        mov word [j_done], n_quv
        jmp recover

; ---------------------------------------------------------------- WAIT [seconds]

do_wait:
        mov ax, 300
        cmp byte [arg], 0
        je .bounded
        mov si, arg
        call parse_number
        jc usage
        cmp ax, 3600
        ja usage
.bounded:
        mov cx, TICKS_PER_10S   ; seconds to ticks: AX * 18.2
        mul cx
        mov cx, 10
        div cx
        inc ax
        mov [ticks_left], ax
        mov dx, n_out
        call exists
        jc done
        mov dx, m_waiting
        call say
        call timer_now
        mov [last_tick], ax
.idle:
        mov ax, 1680h           ; give the time slice back to the host
        int 2Fh
        sti
        hlt                     ; until the next interrupt: the emulator idles meanwhile
        call timer_now
        cmp ax, [last_tick]
        je .idle
        mov [last_tick], ax
        mov dx, n_out
        call exists
        jc .gone
        dec word [ticks_left]
        jnz .idle
        mov dx, m_still_there
        call say
        mov al, E_WAIT
        jmp quit
.gone:
        mov dx, m_answered
        call say
        jmp done

; Returns the BIOS timer count's low word in AX.
timer_now:
        push es
        xor ax, ax
        mov es, ax
        mov ax, [es:46Ch]
        pop es
        ret

; ---------------------------------------------------------------- TAKE replies

do_take:
        cmp byte [arg], 0
        je usage
        mov dx, n_out           ; while a request is pending, MOLVEK.IN is not complete
        call exists
        jnc done
        call reply_directory
        jc take_into_file
        mov dx, n_in
        call exists
        jc done
        call drop_empty_in
        jc done
        call next_reply_name
.try:
        mov dx, n_in
        mov di, path_rep
        call rename
        jnc done
        cmp ax, 5               ; access denied: a file of that name appeared meanwhile
        jne .cannot
        dec byte [attempts]
        jz no_names
        call bump_reply_name
        jmp .try
.cannot:
        mov si, n_in
        mov dx, m_rename
        jmp fail_file

take_into_file:
        mov di, path_rpc
        mov bx, t_rpc
        call beside
        mov di, path_rpn
        mov bx, t_rpn
        call beside
        mov di, path_rpv
        mov bx, t_rpv
        call beside
        mov word [j_target], arg
        mov word [j_source], path_rpc
        mov word [j_new], path_rpn
        mov word [j_done], path_rpv
        call recover
        mov dx, path_rpc        ; replies taken by a killed call come first
        call exists
        jc .replies
        call join
.replies:
        mov dx, n_in
        call exists
        jc done
        call drop_empty_in
        jc done
        mov dx, n_in
        mov di, path_rpc
        call rename
        jc .cannot
        mov word [claim_from], path_rpc
        mov word [claim_to], n_in
        call join
        jmp done
.cannot:
        mov si, n_in
        mov dx, m_rename
        jmp fail_file

; Deletes a MOLVEK.IN without a byte (CF set then): it holds no reply.
drop_empty_in:
        mov dx, n_in
        call file_size
        or ax, dx
        jnz .some
        mov dx, n_in
        call delete
        stc
        ret
.some:
        clc
        ret

; CF clear when arg names a directory; a trailing backslash is dropped and asks for one.
reply_directory:
        mov si, arg
        call string_end
        cmp di, arg
        je .no
        cmp byte [di-1], '\'
        jne .look
        cmp di, arg+1
        je .look                ; "\" alone is the root
        cmp byte [di-2], ':'
        je .look                ; "C:\" too
        mov byte [di-1], 0
        mov dx, arg
        call exists
        jc .missing
        test cl, 10h
        jz .missing
        clc
        ret
.look:
        mov dx, arg
        call exists
        jc .no
        test cl, 10h
        jz .no
        clc
        ret
.no:
        stc
        ret
.missing:
        mov si, arg
        mov dx, m_no_dir
        jmp fail_file

; Sets path_rep to the directory's next REPnnnn.MSG after the highest there.
next_reply_name:
        mov byte [attempts], 20
        mov si, arg
        mov di, path_rep
        call copy_string
        cmp byte [di-1], '\'
        je .pattern
        cmp byte [di-1], ':'
        je .pattern
        mov al, '\'
        stosb
.pattern:
        mov [rep_digits], di
        add word [rep_digits], 3
        mov si, t_rep_pattern
        call copy_string
        mov word [highest], 0FFFFh
        mov dx, dta
        mov ah, 1Ah
        int 21h
        mov dx, path_rep
        xor cx, cx
        mov ah, 4Eh
        int 21h
.found:
        jc .named
        mov si, dta+1Eh+3
        call parse_digits
        jc .next
        cmp word [highest], 0FFFFh
        je .higher
        cmp ax, [highest]
        jbe .next
.higher:
        mov [highest], ax
.next:
        mov ah, 4Fh
        int 21h
        jmp .found
.named:
        mov ax, [highest]
        inc ax                  ; 0FFFFh + 1 is 0: the first of an empty directory
        cmp ax, 9999
        jbe .set
        xor ax, ax              ; past REP9999: the first free name from REP0000
.set:
        mov [rep_number], ax
        call write_reply_name
        mov dx, path_rep
        call exists
        jc .free
        jmp bump_reply_name
.free:
        ret

; The next number up, where no file of that name is: up to REP9999, then from REP0000.
bump_reply_name:
        mov cx, 10000
.again:
        mov ax, [rep_number]
        inc ax
        cmp ax, 9999
        jbe .in_range
        xor ax, ax
.in_range:
        mov [rep_number], ax
        push cx
        call write_reply_name
        mov dx, path_rep
        call exists
        pop cx
        jc .free
        loop .again
        jmp no_names
.free:
        ret

no_names:
        mov si, arg
        mov dx, m_no_names
        mov al, E_NAMES
        jmp fail_named

; Writes rep_number's four digits at rep_digits.
write_reply_name:
        mov ax, [rep_number]
        mov di, [rep_digits]
        add di, 3
        mov cx, 4
        mov bx, 10
.digit:
        xor dx, dx
        div bx
        add dl, '0'
        mov [di], dl
        dec di
        loop .digit
        ret

; ---------------------------------------------------------------- SEND

do_send:
        call recover_queue
        mov dx, n_out
        call exists
        jnc done                ; the queue waits for a later call
        mov dx, n_que
        call exists
        jc done
        mov dx, n_que
        call file_size
        or ax, dx
        jnz .hand_over
        mov dx, n_que
        call delete
        jmp done
.hand_over:
        mov dx, n_que           ; REN refuses an existing target: a request file
        mov di, n_out           ; that appeared meanwhile is never replaced
        call rename
        jnc done
        mov si, n_que
        mov dx, m_rename
        jmp fail_file

; ---------------------------------------------------------------- the join

; Removes j_new, which was never complete, and finishes a j_done, which is.
recover:
        mov dx, [j_new]
        call exists
        jc .made
        mov dx, [j_new]
        call delete
.made:
        mov dx, [j_done]
        call exists
        jc .nothing
        jmp finish
.nothing:
        ret

; j_done holds j_target's text and j_source's: the source goes first, then the
; old target, so that a call killed in between finds j_done and finishes here.
finish:
        mov word [claim_from], 0
        mov dx, [j_source]
        call exists
        jc .source_gone
        mov dx, [j_source]
        call delete
.source_gone:
        mov dx, [j_target]
        call exists
        jc .target_gone
        mov dx, [j_target]
        call delete
.target_gone:
        mov dx, [j_done]
        mov di, [j_target]
        call rename
        jnc .done
        mov si, [j_done]
        mov dx, m_rename
        jmp fail_file
.done:
        ret

; Makes j_target its own text and then j_source's, all or nothing; j_source is gone after.
join:
        mov dx, [j_new]
        xor cx, cx
        mov ah, 3Ch
        int 21h
        jnc .created
        mov si, [j_new]
        mov dx, m_write
        mov al, E_WRITE
        jmp fail_named
.created:
        mov [h_new], ax
        mov byte [new_made], 1
        mov byte [mode], 0
        call copy_sources
        mov bx, [h_new]
        mov word [h_new], 0
        mov ah, 3Eh
        int 21h
        jc write_failed
        mov dx, [j_new]         ; read back: a full disk can leave the right size
        mov ax, 3D00h           ; filled with NULs, and a write that seemed whole
        int 21h
        jc write_failed
        mov [h_new], ax
        mov byte [mode], 1
        call copy_sources
        mov bx, [h_new]         ; nothing after the sources' text
        mov cx, 1
        mov dx, buf_b
        mov ah, 3Fh
        int 21h
        jc write_failed
        or ax, ax
        jnz write_failed
        mov bx, [h_new]
        mov word [h_new], 0
        mov ah, 3Eh
        int 21h
        mov dx, [j_new]
        mov di, [j_done]
        call rename
        jc .cannot
        mov byte [new_made], 0
        jmp finish
.cannot:
        mov si, [j_new]
        mov dx, m_rename
        jmp fail_file

write_failed:
        mov si, [j_target]
        mov dx, m_write
        mov al, E_WRITE
        jmp fail_named

; The target's text (where it exists), then the source's: written to h_new in mode 0,
; compared with what h_new reads back in mode 1.
copy_sources:
        mov dx, [j_target]
        call exists
        jc .source
        mov dx, [j_target]
        call copy_text
.source:
        mov dx, [j_source]
        jmp copy_text

; The DOS text of the file named at DX: up to a control-Z, ended by a line end.
copy_text:
        mov [text_name], dx
        mov ax, 3D00h
        int 21h
        jc .cannot_open
        mov [h_in], ax
        mov byte [last], 10     ; an empty text needs no line end
        mov byte [past_end], 0
.chunk:
        mov bx, [h_in]
        mov cx, BUFSZ
        mov dx, buf_a
        mov ah, 3Fh
        int 21h
        jc .cannot_read
        or ax, ax
        jz .end
        mov cx, ax
        mov [chunk_len], ax
        cmp byte [past_end], 0
        jne .padding
        mov di, buf_a
        mov al, CTRL_Z
        repne scasb
        jne .whole
        mov byte [past_end], 1
        push cx                 ; bytes after the control-Z
        push di
        mov cx, di
        dec cx
        sub cx, buf_a
        call put_text
        pop si
        pop cx
        call check_padding
        jmp .chunk
.whole:
        mov cx, [chunk_len]
        call put_text
        jmp .chunk
.padding:
        mov si, buf_a
        call check_padding
        jmp .chunk
.end:
        mov bx, [h_in]
        mov word [h_in], 0
        mov ah, 3Eh
        int 21h
        cmp byte [last], 10
        je .ended
        mov si, crlf
        mov cx, 2
        call put_bytes
.ended:
        ret
.cannot_open:
.cannot_read:
        mov si, [text_name]
        mov dx, m_read
        jmp fail_file

; CX bytes at SI after a control-Z: padding only, or the file is refused.
check_padding:
        jcxz .fine
.byte:
        lodsb
        cmp al, CTRL_Z
        je .next
        cmp al, 0
        je .next
        cmp al, ' '
        je .next
        cmp al, 9
        je .next
        cmp al, 10
        je .next
        cmp al, 13
        je .next
        mov si, [text_name]
        mov dx, m_ctrl_z
        mov al, E_CTRLZ
        jmp fail_named
.next:
        loop .byte
.fine:
        ret

; The first CX bytes of buf_a, as text.
put_text:
        jcxz .none
        mov si, buf_a
        add si, cx
        mov al, [si-1]
        mov [last], al
        mov si, buf_a
        jmp put_bytes
.none:
        ret

; CX bytes at SI: written to h_new (mode 0) or compared with the next CX it reads (mode 1).
put_bytes:
        mov bx, [h_new]
        cmp byte [mode], 0
        jne .compare
        mov dx, si
        mov ah, 40h
        int 21h
        jc write_failed
        cmp ax, cx              ; a short write is a full disk
        jne write_failed
        ret
.compare:
        push si
        push cx
        mov dx, buf_b
        mov ah, 3Fh
        int 21h
        pop cx
        pop si
        jc write_failed
        cmp ax, cx
        jne write_failed
        mov di, buf_b
        repe cmpsb
        jne write_failed
        ret

; ---------------------------------------------------------------- files

; CF clear when the file or directory named at DX exists; its attributes in CX.
exists:
        mov ax, 4300h
        int 21h
        ret

; Deletes the file named at DX, or fails the call.
delete:
        mov [text_name], dx
        mov ah, 41h
        int 21h
        jnc .done
        mov si, [text_name]
        mov dx, m_delete
        jmp fail_file
.done:
        ret

; Renames the file named at DX to the name at DI; CF and the DOS error in AX on failure.
rename:
        push es
        push ds
        pop es
        mov ah, 56h
        int 21h
        pop es
        ret

; The size of the file named at DX in DX:AX, or the call fails.
file_size:
        mov [text_name], dx
        mov ax, 3D00h
        int 21h
        jc .cannot
        mov bx, ax
        mov ax, 4202h
        xor cx, cx
        xor dx, dx
        int 21h
        jc .cannot
        push dx
        push ax
        mov ah, 3Eh
        int 21h
        pop ax
        pop dx
        ret
.cannot:
        mov si, [text_name]
        mov dx, m_read
        jmp fail_file

; Writes at DI the directory part of arg followed by the name at BX.
beside:
        mov si, arg
        push bx
        mov dx, di              ; where the directory part ends: after a '\' or ':'
.copy:
        lodsb
        stosb
        cmp al, '\'
        je .mark
        cmp al, ':'
        je .mark
        or al, al
        jnz .copy
        mov di, dx
        pop si
        jmp copy_string
.mark:
        mov dx, di
        jmp .copy

; ---------------------------------------------------------------- words and numbers

; Reads the command tail: a verb into verb and one word into arg, upper case.
parse_command:
        mov si, 81h
        mov di, verb
        mov cx, 7
        call next_word
        mov di, arg
        mov cx, 127
        call next_word
        call skip_blanks        ; a third word is a usage error
        cmp al, 13
        jne usage
        ret

; Copies the next word at SI to DI, at most CX characters, then a NUL.
next_word:
        call skip_blanks
.char:
        lodsb
        cmp al, ' '
        je .end
        cmp al, 9
        je .end
        cmp al, 13
        je .end
        jcxz .too_long
        cmp al, 'a'
        jb .store
        cmp al, 'z'
        ja .store
        sub al, 'a' - 'A'
.store:
        stosb
        dec cx
        jmp .char
.end:
        dec si
        mov byte [di], 0
        ret
.too_long:
        jmp usage

; Moves SI past blanks; AL is the character there.
skip_blanks:
        mov al, [si]
        cmp al, ' '
        je .skip
        cmp al, 9
        jne .done
.skip:
        inc si
        jmp skip_blanks
.done:
        ret

; ZF set when the word at SI is the word at DI.
same_word:
        push si
.char:
        mov al, [si]
        cmp al, [di]
        jne .done
        inc si
        inc di
        or al, al
        jnz .char
.done:
        pop si
        ret

; A decimal number at SI up to its NUL, in AX; CF set when it is none or over 65535.
parse_number:
        xor ax, ax
        cmp byte [si], 0
        je .bad
.digit:
        mov bl, [si]
        or bl, bl
        jz .good
        sub bl, '0'
        cmp bl, 9
        ja .bad
        mov cx, 10
        mul cx
        jc .bad
        xor bh, bh
        add ax, bx
        jc .bad
        inc si
        jmp .digit
.good:
        clc
        ret
.bad:
        stc
        ret

; Four digits at SI followed by '.', in AX; CF set otherwise.
parse_digits:
        xor ax, ax
        mov cx, 4
.digit:
        mov bl, [si]
        sub bl, '0'
        cmp bl, 9
        ja .bad
        mov dx, 10
        mul dx
        xor bh, bh
        add ax, bx
        inc si
        loop .digit
        cmp byte [si], '.'
        jne .bad
        clc
        ret
.bad:
        stc
        ret

; Copies the string at SI to DI with its NUL; DI is left at the NUL.
copy_string:
        lodsb
        stosb
        or al, al
        jnz copy_string
        dec di
        ret

; DI at the NUL of the string at SI.
string_end:
        mov di, si
.char:
        cmp byte [di], 0
        je .done
        inc di
        jmp .char
.done:
        ret

; ---------------------------------------------------------------- words and the end

; Writes the $-free, NUL-ended text at DX to standard output.
say:
        mov si, dx
        call string_end
        mov cx, di
        sub cx, dx
        mov bx, 1
        mov ah, 40h
        int 21h
        ret

; Fails the call with E_FILE, saying the words at DX and the name at SI.
fail_file:
        mov al, E_FILE
; Fails the call with code AL, saying the words at DX and the name at SI.
fail_named:
        mov [exit_code], al
        cmp si, [claim_from]    ; a taken file is named as the caller knows it
        jne .named
        mov si, [claim_to]
.named:
        push si
        push dx
        mov dx, m_prefix
        call say
        pop dx
        call say
        pop dx
        call say
        mov dx, crlf_z
        call say
        call undo
        mov al, [exit_code]
        jmp quit

; Leaves the files as they were before the call: no half-made file, the taken file back.
undo:
        mov bx, [h_in]
        or bx, bx
        jz .in_closed
        mov ah, 3Eh
        int 21h
.in_closed:
        mov bx, [h_new]
        or bx, bx
        jz .new_closed
        mov ah, 3Eh
        int 21h
.new_closed:
        cmp byte [new_made], 0
        je .no_new
        mov dx, [j_new]
        mov ah, 41h
        int 21h
.no_new:
        mov dx, [claim_from]
        or dx, dx
        jz .kept
        mov di, [claim_to]
        call rename             ; where that name is taken anew, the next call goes on
.kept:
        ret

done:
        xor al, al
quit:
        mov ah, 4Ch
        int 21h

; ---------------------------------------------------------------- data

w_put           db "PUT", 0
w_wait          db "WAIT", 0
w_take          db "TAKE", 0
w_send          db "SEND", 0
n_que           db "MOLVEK.QUE", 0
n_qun           db "MOLVEK.QUN", 0
n_quv           db "MOLVEK.QUV", 0
n_bch           db "MOLVEK.BCH", 0
n_out           db "MOLVEK.OUT", 0
n_in            db "MOLVEK.IN", 0
t_rpc           db "MOLVEK.RPC", 0
t_rpn           db "MOLVEK.RPN", 0
t_rpv           db "MOLVEK.RPV", 0
t_rep_pattern   db "REP????.MSG", 0
crlf            db 13, 10
crlf_z          db 13, 10, 0
m_usage         db "Usage: MOLVEKX PUT batch | WAIT [seconds] | TAKE replies | SEND", 13, 10, 0
m_prefix        db "MOLVEKX: ", 0
m_write         db "the disk is full or a write failed, nothing was changed: ", 0
m_read          db "cannot read ", 0
m_rename        db "cannot rename ", 0
m_delete        db "cannot delete ", 0
m_ctrl_z        db "text follows a control-Z, the file is kept as it is: ", 0
m_not_file      db "not a file: ", 0
m_no_dir        db "no such directory: ", 0
m_no_names      db "no free REPnnnn.MSG name in ", 0
m_waiting       db "MOLVEKX: waiting for molvek to answer MOLVEK.OUT", 13, 10, 0
m_answered      db "MOLVEKX: MOLVEK.OUT answered", 13, 10, 0
m_still_there   db "MOLVEKX: MOLVEK.OUT is still there", 13, 10, 0

h_in            dw 0
h_new           dw 0
new_made        db 0
claim_from      dw 0
claim_to        dw 0

section .bss
verb            resb 8
arg             resb 128
path_rpc        resb 144
path_rpn        resb 144
path_rpv        resb 144
path_rep        resb 144
dta             resb 64
j_target        resw 1
j_source        resw 1
j_new           resw 1
j_done          resw 1
text_name       resw 1
chunk_len       resw 1
mode            resb 1
last            resb 1
past_end        resb 1
exit_code       resb 1
attempts        resb 1
ticks_left      resw 1
last_tick       resw 1
highest         resw 1
rep_number      resw 1
rep_digits      resw 1
buf_a           resb BUFSZ
buf_b           resb BUFSZ
