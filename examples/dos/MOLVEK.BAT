@ECHO OFF
REM MOLVEK.BAT: hands a DOS BBS's new messages to molvek and takes up its replies,
REM for a BBS under DOSBox whose drive is molvek's working directory on the host.
REM   MOLVEK new replies
REM new: the messages to MOLVEK that the BBS exported; they are handed over and
REM the file is deleted. Without that file, only the replies are taken up.
REM replies: the file the replies are added to, for the BBS to import.
REM Run it from one node at a time: the nodes would share MOLVEK.TMP.
IF "%2"=="" GOTO usage

REM Never build MOLVEK.OUT in place: each ECHO or COPY into it opens and closes
REM it, and a run could start between two of them. The batch is collected in
REM MOLVEK.TMP; one that an interrupted call left there is added to, not replaced.
REM TYPE stops at a control-Z, where a DOS text file ends.
IF NOT EXIST %1 GOTO wait
TYPE %1 >> MOLVEK.TMP
DEL %1

REM While MOLVEK.OUT exists, molvek has a request to answer and MOLVEK.IN is not
REM complete. DOSBox sees the host's delete of MOLVEK.OUT at once.
:wait
IF EXIST MOLVEK.OUT GOTO wait

REM DOSBox sees a file that appeared on the host only after RESCAN.
RESCAN > NUL
REM The replies before the next request: the next run empties MOLVEK.IN.
IF NOT EXIST MOLVEK.IN GOTO handover
TYPE MOLVEK.IN >> %2
DEL MOLVEK.IN

REM REN refuses an existing target, so a request file is never replaced.
:handover
IF EXIST MOLVEK.TMP REN MOLVEK.TMP MOLVEK.OUT
GOTO end

:usage
ECHO Usage: MOLVEK new replies
:end
