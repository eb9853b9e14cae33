@echo off
rem Tags the GIF entries of every file area's FILES.LST: a nightly job for
rem Task Scheduler, for a BBS whose file areas each hold a FILES.LST beside
rem the images. The log gets pixdim's messages and a line per area; the exit
rem status is 1 when a list could not be done (the reason is in the log),
rem and Task Scheduler shows it as the task's last result.
rem
rem Set these three here, or in the environment before the job starts.
setlocal EnableExtensions
if not defined AREAS set "AREAS=C:\BBS\FILES"
if not defined LOG set "LOG=C:\BBS\LOGS\pixdim.log"
if not defined PIXDIM set "PIXDIM=pixdim.exe"

set FAILED=0
rem From inside AREAS, so that the pattern needs no quotes whatever the path.
if not exist "%AREAS%\*" goto :no_areas
pushd "%AREAS%" && goto :areas
:no_areas
>&2 echo pixdim: cannot enter %AREAS%
exit /b 1
:areas
for /d %%A in (*) do call :area "%%~fA"
popd

rem No blocks in parentheses below: a path that holds one would end them.
if %FAILED% equ 0 exit /b 0
>>"%LOG%" echo pixdim: some file lists were not tagged
>&2 echo pixdim: some file lists were not tagged; see %LOG%
exit /b 1

:area
if not exist "%~1\FILES.LST" goto :eof
>>"%LOG%" echo == %DATE% %TIME% %~1
rem Run inside the area: the images are found beside the list, and FILES.LBK
rem lands there too, whatever dots the path holds.
pushd "%~1" && goto :run
>>"%LOG%" echo cannot enter %~1
set FAILED=1
goto :eof
:run
"%PIXDIM%" FILES.LST >>"%LOG%" 2>&1
set STATUS=%ERRORLEVEL%
popd
if %STATUS% equ 0 goto :eof
>>"%LOG%" echo pixdim exited with status %STATUS% in %~1
set FAILED=1
goto :eof
