@echo off
rem Tags the GIF entries of every file area's FILES.LST: a nightly job for
rem Task Scheduler, for a BBS whose file areas are folders under one folder,
rem each holding a FILES.LST (in any case) beside its images. One run of
rem "pixdim -r" walks them all, at any depth. The log gets a line per area,
rem pixdim's messages and a total line. The exit status is 1 when anything
rem failed: a list (the reason is in the log), the log or the areas folder
rem (the reason is on standard error). Task Scheduler shows it as the task's
rem last result.
rem
rem Set these three here, or in the environment before the job starts.
setlocal EnableExtensions DisableDelayedExpansion
if not defined AREAS set "AREAS=C:\BBS\FILES"
if not defined LOG set "LOG=C:\BBS\LOGS\pixdim.log"
if not defined PIXDIM set "PIXDIM=pixdim.exe"

rem pixdim finds the folders under AREAS itself, so cmd never reads their
rem names. The three settings above are read as percent variables, always
rem quoted, and never given to CALL, which would parse them again.
call :zero
for %%R in ("%AREAS%") do >>"%LOG%" echo == %DATE% %TIME% pixdim nightly in %%~R
if errorlevel 1 goto :no_log
if not exist "%LOG%" goto :no_log
if not exist "%AREAS%\*" goto :no_areas
call :zero
pushd "%AREAS%"
if errorlevel 1 goto :no_areas
popd

rem A \ just before the closing quote would make it part of the argument
rem (C:\BBS\FILES\" reaches pixdim as C:\BBS\FILES"): a last \ is doubled.
set "FOLDER=%AREAS%"
if "%AREAS:~-1%"=="\" set "FOLDER=%AREAS%\"
"%PIXDIM%" -qv -r "%FOLDER%" >>"%LOG%" 2>&1
rem Not 0: a failure, or (below 0) a crash.
if errorlevel 1 goto :failed
if not errorlevel 0 goto :failed
exit /b 0

:failed
set "STATUS=%ERRORLEVEL%"
>>"%LOG%" echo pixdim exited with status %STATUS%: some file lists were not tagged
for %%L in ("%LOG%") do >&2 echo pixdim: some file lists were not tagged; see %%~L
exit /b 1

:no_log
for %%L in ("%LOG%") do >&2 echo pixdim: cannot write to the log %%~L; nothing was done
exit /b 1

:no_areas
for %%R in ("%AREAS%") do >>"%LOG%" echo pixdim: cannot enter %%~R; nothing was done
for %%R in ("%AREAS%") do >&2 echo pixdim: cannot enter %%~R; nothing was done
exit /b 1

rem Sets the status to 0, so that a command that sets it only when it fails
rem can be asked with IF ERRORLEVEL.
:zero
exit /b 0
