@echo off
rem Tags the GIF entries of every file area's FILES.LST: a nightly job for
rem Task Scheduler, for a BBS whose file areas each hold a FILES.LST beside
rem the images. The log gets pixdim's messages and a line per area. The exit
rem status is 1 when anything failed: a list (the reason is in the log), the
rem log or the areas folder (the reason is on standard error). Task
rem Scheduler shows it as the task's last result.
rem
rem Set these three here, or in the environment before the job starts.
setlocal EnableExtensions DisableDelayedExpansion
if not defined AREAS set "AREAS=C:\BBS\FILES"
if not defined LOG set "LOG=C:\BBS\LOGS\pixdim.log"
if not defined PIXDIM set "PIXDIM=pixdim.exe"

rem A folder's name is only ever read as a FOR variable, which cmd does not
rem parse again, so nothing in it is run as a command or cut: not as a
rem percent variable, nor as an argument to CALL, which are parsed again.
rem The three settings above are read as percent variables, always quoted.
call :zero
for %%R in ("%AREAS%") do >>"%LOG%" echo == %DATE% %TIME% pixdim nightly in %%~R
if errorlevel 1 goto :no_log
if not exist "%LOG%" goto :no_log
if not exist "%AREAS%\*" goto :no_areas
call :zero
pushd "%AREAS%"
if errorlevel 1 goto :no_areas

set "FAILED=0"
for /d %%A in (*) do (
  if exist "%%A\FILES.LST" (
    call :zero
    pushd "%%A"
    if errorlevel 1 (
      >>"%LOG%" echo pixdim: cannot enter %%~fA
      set "FAILED=1"
    ) else (
      call :area
      if errorlevel 1 set "FAILED=1"
      popd
    )
  )
)
popd
if %FAILED% equ 0 exit /b 0
>>"%LOG%" echo pixdim: some file lists were not tagged
for %%L in ("%LOG%") do >&2 echo pixdim: some file lists were not tagged; see %%~L
exit /b 1

:no_log
for %%L in ("%LOG%") do >&2 echo pixdim: cannot write to the log %%~L; nothing was done
exit /b 1

:no_areas
for %%R in ("%AREAS%") do >>"%LOG%" echo pixdim: cannot enter %%~R; nothing was done
for %%R in ("%AREAS%") do >&2 echo pixdim: cannot enter %%~R; nothing was done
exit /b 1

rem The area in the current folder: status 1 when its list was not done.
rem Run inside the area, the images are found beside the list, and
rem FILES.LBK lands there too, whatever dots the path holds.
:area
for %%C in (.) do >>"%LOG%" echo == %DATE% %TIME% %%~fC
"%PIXDIM%" FILES.LST >>"%LOG%" 2>&1
if errorlevel 1 goto :area_failed
exit /b 0
:area_failed
set "STATUS=%ERRORLEVEL%"
for %%C in (.) do >>"%LOG%" echo pixdim exited with status %STATUS% in %%~fC
exit /b 1

rem Sets the status to 0, so that a command that sets it only when it fails
rem can be asked with IF ERRORLEVEL.
:zero
exit /b 0
