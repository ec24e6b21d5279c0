; A DOS program that writes MOLVEK.OUT in place, as a BBS program does: created once and
; held open while three messages go in a piece at a time, with pauses between the pieces.
;
; The host side follows it through marker files: WRITING.FLG appears once the file is
; open and partly written; the program then holds, still writing, until GO.FLG exists
; (at most about 30 seconds); DONE.FLG appears after MOLVEK.OUT is closed.
; Build: nasm -f bin -o SLOWWR.COM slowwrite.asm

        org 100h

CTL_PAUSE equ 1                   ; in the text: wait one timer tick (about 55 ms)
CTL_HOLD equ 2                   ; in the text: mark WRITING.FLG, then wait for GO.FLG

start:
        mov ah, 3Ch             ; create MOLVEK.OUT, truncated, kept open throughout
        xor cx, cx
        mov dx, out_name
        int 21h
        jc fail
        mov [handle], ax
        mov si, text

next_piece:                     ; write up to the next control byte
        mov dx, si
find_end:
        mov al, [si]
        cmp al, CTL_HOLD
        jbe piece_end
        inc si
        jmp find_end
piece_end:
        mov cx, si
        sub cx, dx
        jcxz control
        mov bx, [handle]
        mov ah, 40h
        int 21h
        jc fail
        cmp ax, cx
        jne fail
control:
        lodsb
        cmp al, CTL_PAUSE
        je pause_tick
        cmp al, CTL_HOLD
        je hold_for_host
        mov bx, [handle]        ; the end of the text: close, then tell the host
        mov ah, 3Eh
        int 21h
        jc fail
        mov dx, done_name
        call mark
        mov ax, 4C00h
        int 21h

pause_tick:
        call tick
        jmp next_piece

hold_for_host:
        mov dx, writing_name
        call mark
        mov cx, 550             ; about 30 seconds of ticks
wait_go:
        push cx
        mov ax, 3D00h           ; GO.FLG there yet?
        mov dx, go_name
        int 21h
        jc not_yet
        mov bx, ax
        mov ah, 3Eh
        int 21h
        pop cx
        jmp next_piece
not_yet:
        call tick
        pop cx
        loop wait_go
fail:
        mov ax, 4C01h
        int 21h

; Creates the empty file named at DX.
mark:
        mov ah, 3Ch
        xor cx, cx
        int 21h
        jc fail
        mov bx, ax
        mov ah, 3Eh
        int 21h
        ret

; Waits until the BIOS timer count at 0040:006C changes.
tick:
        push es
        mov ax, 40h
        mov es, ax
        mov ax, [es:6Ch]
tick_wait:
        cmp ax, [es:6Ch]
        je tick_wait
        pop es
        ret

out_name        db "MOLVEK.OUT", 0
writing_name    db "WRITING.FLG", 0
go_name         db "GO.FLG", 0
done_name       db "DONE.FLG", 0
handle          dw 0

; Three messages; the second is held half-written while the host runs molvek.
text:
        db "To: MOLVEK @HUB", 13, 10, CTL_PAUSE
        db "From: ANNA BERG", 13, 10, CTL_PAUSE
        db "Subject: -a", 13, 10, 13, 10, CTL_PAUSE
        db "/EX", 13, 10, CTL_PAUSE
        db "To: MOLVEK @HUB", 13, 10, CTL_PAUSE
        db "From: BO", CTL_HOLD
        db "B SMITH", 13, 10, CTL_PAUSE
        db "Subject: -g", 13, 10, 13, 10, CTL_PAUSE
        db "Games, please.", 13, 10, "/EX", 13, 10, CTL_PAUSE
        db "To: MOLVEK @HUB", 13, 10
        db "From: CARL ", 9Ah, "LLER", 13, 10, CTL_PAUSE
        db "Subject: what is there?", 13, 10, 13, 10
        db "/EX", 13, 10, 0
