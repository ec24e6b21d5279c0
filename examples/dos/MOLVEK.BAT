@ECHO OFF
REM MOLVEK.BAT: hands a DOS BBS's new messages to molvek and takes up its replies,
REM for a BBS under DOSBox whose drive is molvek's working directory on the host.
REM   MOLVEK new replies
REM new: the messages to MOLVEK that the BBS exported. They join the queue
REM MOLVEK.QUE, and the file is deleted once they are in it. Without that file,
REM the queue is handed over and the replies are taken up.
REM replies: a directory, where each take-up leaves a new REPnnnn.MSG for the BBS
REM to import, or a file, which the replies are added to. On drive C, as new is.
REM Run it from C:\ beside MOLVEKX.COM, from one node at a time. MOLVEKWAIT may set
REM the longest wait for a pending request in seconds (300 by default).
REM Each step is whole or changes nothing; the next call finishes a killed one.
IF "%2"=="" GOTO usage
IF NOT EXIST MOLVEKX.COM GOTO noprog
MOLVEKX PUT %1
IF ERRORLEVEL 1 GOTO failed
REM While MOLVEK.OUT exists, molvek has a request to answer and MOLVEK.IN is not
REM complete. MOLVEKX waits without taking the host's processor.
MOLVEKX WAIT %MOLVEKWAIT%
IF ERRORLEVEL 1 GOTO failed
REM DOSBox sees a file that appeared on the host only after RESCAN.
RESCAN > NUL
REM The replies before the next request: the next run empties MOLVEK.IN.
MOLVEKX TAKE %2
IF ERRORLEVEL 1 GOTO failed
MOLVEKX SEND
IF ERRORLEVEL 1 GOTO failed
GOTO end

:failed
IF ERRORLEVEL 6 GOTO file
IF ERRORLEVEL 5 GOTO names
IF ERRORLEVEL 4 GOTO waited
IF ERRORLEVEL 3 GOTO ctrlz
IF ERRORLEVEL 2 GOTO full
ECHO MOLVEK: MOLVEKX.COM was called wrongly. Is it the one shipped with MOLVEK.BAT?
GOTO end
:full
ECHO MOLVEK: the disk is full. Nothing was handed over or taken up, and every
ECHO file is as it was. Free some space on drive C, then call MOLVEK again.
GOTO end
:ctrlz
ECHO MOLVEK: the file named above has text after a control-Z, where DOS ends a
ECHO text file. It was kept as it is, and nothing was handed over from it. Remove
ECHO the control-Z with an editor, then call MOLVEK again.
GOTO end
:waited
ECHO MOLVEK: molvek has not answered MOLVEK.OUT yet. Is it running on the host?
ECHO Your messages are kept in MOLVEK.QUE; call MOLVEK again later.
GOTO end
:names
ECHO MOLVEK: the reply directory is full of REPnnnn.MSG files. Have the BBS import
ECHO them, then call MOLVEK again. MOLVEK.IN is kept until then.
GOTO end
:file
ECHO MOLVEK: the file named above could not be used. Every file is as it was.
ECHO Are both on drive C, and is drive C writable? Then call MOLVEK again.
GOTO end

:noprog
ECHO MOLVEK: MOLVEKX.COM is not here. Copy it to C:\ beside MOLVEK.BAT, and call
ECHO MOLVEK from C:\.
GOTO end

:usage
ECHO Usage: MOLVEK new replies
:end
